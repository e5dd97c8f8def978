import { beforeEach, expect, test, vi } from "vitest";
import * as bridge from "../testing/bridge";
import { applyTheme, readStoredTheme, syncThemeFromSettings } from "./theme";

const root = document.documentElement;

beforeEach(() => root.removeAttribute("data-theme"));

test.each([
  [null, "light"],
  ["blue", "light"],
  ["system", "system"],
  ["dark", "dark"],
])("stored theme %s reads as %s", (stored, theme) => {
  if (stored !== null) localStorage.setItem("noru.theme", stored);
  expect(readStoredTheme()).toBe(theme);
});

test("unreadable storage reads as light", () => {
  vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
    throw new Error("denied");
  });
  expect(readStoredTheme()).toBe("light");
});

test("a chosen theme is forced and stored; the system theme removes the attribute", () => {
  applyTheme("dark");
  expect(root.getAttribute("data-theme")).toBe("dark");
  expect(localStorage.getItem("noru.theme")).toBe("dark");
  applyTheme("system");
  expect(root.hasAttribute("data-theme")).toBe(false);
  expect(localStorage.getItem("noru.theme")).toBe("system");

  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new Error("full");
  });
  applyTheme("light");
  expect(root.getAttribute("data-theme")).toBe("light");
});

test.each<[string, { status: string; settings?: object }, string | null]>([
  ["the theme setting", { status: "ok", settings: { theme: "dark" } }, "dark"],
  ["light when the setting is missing", { status: "ok", settings: {} }, "light"],
  ["nothing on a refusal", { status: "error" }, null],
  ["nothing on a failure of the page", { status: "thrown" }, null],
])("syncing from the settings applies %s", async (_, reply, theme) => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  if (reply.status === "ok") bridge.answer("get_app_settings", reply.settings);
  else if (reply.status === "error") bridge.refuse("get_app_settings", "no store");
  else bridge.answer("get_app_settings", () => Promise.reject(new Error("lost")));
  await syncThemeFromSettings();
  expect(root.getAttribute("data-theme")).toBe(theme);
  if (reply.status === "thrown") expect(warn).toHaveBeenCalledWith("Failed to sync theme from settings:", expect.any(Error));
});

test("a malformed theme is warned about without the rest of the settings", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  root.setAttribute("data-theme", "dark");
  bridge.answer("get_app_settings", { theme: "sepia", post_process_api_keys: { openai: "sk-secret" } });
  await syncThemeFromSettings();
  expect(root.getAttribute("data-theme")).toBe("dark");
  expect(JSON.stringify(warn.mock.calls)).not.toContain("sk-secret");
  expect(warn).toHaveBeenCalledWith("Ignoring malformed theme setting:", "sepia");
});
