export { MigrationScreen, type MigrationScreenProps } from "./MigrationScreen";
export { ModelRepickScreen, type ModelRepickScreenProps } from "./ModelRepickScreen";
