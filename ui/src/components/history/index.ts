export { HistorySettings } from "./HistorySettings";
