export { DebugSettings } from "./DebugSettings";
