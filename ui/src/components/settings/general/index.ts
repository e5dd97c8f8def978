export { GeneralSettings } from "./GeneralSettings";
