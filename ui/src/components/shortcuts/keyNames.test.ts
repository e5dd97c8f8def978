import { describe, expect, test } from "vitest";
import { chordText, formatBinding, keyName } from "./keyNames";

const key = (code: string, value = "", keyCode = 0) => ({ code, key: value, keyCode });

describe("keyName", () => {
  test.each([
    ["F9", "f9"],
    ["F12", "f12"],
    ["KeyD", "d"],
    ["Digit7", "7"],
    ["Numpad1", "numpad 1"],
    ["ShiftRight", "shift"],
    ["ControlLeft", "ctrl"],
    ["AltRight", "alt"],
    ["MetaLeft", "super"],
    ["OSRight", "super"],
    ["Escape", "esc"],
    ["ArrowLeft", "left"],
    ["PageDown", "pagedown"],
    ["ContextMenu", "menu"],
    ["NumpadAdd", "numpad +"],
    ["NumpadDecimal", "numpad ."],
    ["Backslash", "\\"],
    ["Backquote", "`"],
    ["Quote", "'"],
    ["NumpadEnter", "numpadenter"],
    ["IntlBackslash", "intlbackslash"],
  ])("code %s is %s", (code, name) => {
    expect(keyName(key(code, "whatever"))).toBe(name);
  });

  test.each([
    ["Control", "ctrl"],
    ["Meta", "win"],
    ["OS", "win"],
    ["ArrowDown", "down"],
    ["Escape", "esc"],
    [" ", "space"],
    ["Dead", "dead"],
    ["Left Shift", "shift"],
    ["right alt", "alt"],
  ])("without a code, key %j is %s", (value, name) => {
    expect(keyName(key("", value))).toBe(name);
  });

  test.each([
    [229, "unknown-229"],
    [0, "unknown-0"],
  ])("with neither, legacy number %d is %s", (keyCode, name) => {
    expect(keyName(key("", "", keyCode))).toBe(name);
  });
});

test.each([
  [["space", "ctrl"], "ctrl+space"],
  [["d", "shift", "ctrl"], "shift+ctrl+d"],
  [["a", "b"], "a+b"],
  [["fn", "win", "f1"], "fn+win+f1"],
])("keys pressed as %j make %s", (pressed, text) => {
  expect(chordText(pressed)).toBe(text);
});

test.each([
  ["ctrl_left+space", "Left Ctrl + Space"],
  ["ctrl+space", "Ctrl + Space"],
  ["alt_right+f9", "Right Alt + F9"],
  ["ctrl+shift+d", "Ctrl + Shift + D"],
  ["fn+capslock", "fn + Caps Lock"],
  ["numlock+pageup+pagedown", "Num Lock + Page Up + Page Down"],
  ["printscreen+scrolllock", "Print Screen + Scroll Lock"],
  ["numpad 1", "Numpad 1"],
  ["ctrl+numpad +", "Ctrl + Numpad +"],
  ["super+`", "Super + `"],
  ["esc", "Esc"],
  ["", ""],
])("%j shows as %j", (binding, shown) => {
  expect(formatBinding(binding)).toBe(shown);
});
