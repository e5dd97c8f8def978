export { DemoScreen } from "./DemoScreen";
export { demoTransition } from "./transition";
export { KeyCaps, PartialKeyCaps, type KeyCapLook, type KeyCapSize } from "./KeyCaps";
export { CapturePrompt } from "./CapturePrompt";
export { DemoTaskbar } from "./DemoTaskbar";
export { TrayGlyph, type TrayState } from "./TrayGlyph";
export { capturePromptKey, keyCapLabels, spokenChord } from "./keyCaps";
export { prefersReducedMotion } from "./motion";
