export { AboutSettings } from "./AboutSettings";
