export { ShortcutRow, type ShortcutRowProps } from "./ShortcutRow";
export {
  useKeyRecorder,
  keyRecordingEvent,
  type KeyRecorder,
  type KeyRecorderOptions,
} from "./useKeyRecorder";
export { formatBinding, keyName, chordText, isModifierName, type KeyIdentity } from "./keyNames";
