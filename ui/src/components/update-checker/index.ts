export { UpdateChecker } from "./UpdateChecker";
