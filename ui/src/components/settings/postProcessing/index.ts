export { PostProcessingSettings } from "./PostProcessingSettings";
