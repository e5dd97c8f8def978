export { ShortcutRow } from "./ShortcutRow";
