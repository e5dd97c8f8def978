export { ModelsSettings } from "./ModelsSettings";
