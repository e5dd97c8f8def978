import { describe, expect, test } from "vitest";
import { capturePromptKey, keyCapLabels, spokenChord } from "./keyCaps";

describe("key-cap labels", () => {
  test.each<[string, string[]]>([
    ["ctrl_left+space", ["Ctrl", "Space"]],
    ["super+k", ["⊞", "K"]],
    ["control+option+shift_right+f9", ["Ctrl", "Alt", "Shift", "F9"]],
    ["meta+command+fn", ["⊞", "⊞", "fn"]],
    [" alt + +pageup", ["Alt", "Page Up"]],
    ["capslock+numlock+pagedown+printscreen+scrolllock", ["Caps Lock", "Num Lock", "Page Down", "Print Screen", "Scroll Lock"]],
    ["ctrl+numpad +", ["Ctrl", "Numpad +"]],
    ["alt+numpad 1", ["Alt", "Numpad 1"]],
    ["", []],
  ])("%s", (binding, labels) => {
    expect(keyCapLabels(binding)).toEqual(labels);
  });

  test("the spoken form joins the labels", () => {
    expect(spokenChord(keyCapLabels("ctrl_left+space"))).toBe("Ctrl + Space");
  });
});

test.each<[string, string]>([
  ["", "onboarding.demo.pressKeys"],
  ["ctrl+shift", "onboarding.demo.addKey"],
  ["ctrl_left+SHIFT", "onboarding.demo.addKey"],
  ["ctrl+shift+k", "onboarding.demo.pressKeys"],
  ["k", "onboarding.demo.pressKeys"],
])("the capture prompt for %j", (partial, key) => {
  expect(capturePromptKey(partial)).toBe(key);
});
