import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings } from "../../../bindings";
import { addresses } from "../../../config/addresses";
import i18n from "../../../i18n";
import { useSettingsStore } from "../../../stores/settings";
import { answerAll, callsOf, refuse, shell } from "../../../testing/bridge";
import { AboutSettings } from "./AboutSettings";

function show(settings: AppSettings = {}) {
  useSettingsStore.setState({ settings, isLoading: false, isUpdating: {} });
  return render(<AboutSettings />);
}

const row = (title: string) => screen.getByText(title).closest(".noru-row") as HTMLElement;
const version = () => document.querySelector("[data-app-version]")?.textContent;

beforeEach(() => {
  answerAll({
    get_app_dir_path: "/home/u/.local/share/noru",
    get_log_dir_path: "/home/u/.local/share/noru/logs",
    open_log_dir: null,
    open_app_data_dir: null,
    change_theme_setting: null,
    change_app_language_setting: null,
  });
});

describe("version", () => {
  test("is shown with a v", async () => {
    show();
    await waitFor(() => expect(version()).toBe("v4.1.1"));
  });

  test("stays empty when it can't be read, as in the footer", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.version = new Error("no app info");
    show();
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to get app version:", expect.any(Error)));
    expect(version()).toBe("");
  });
});

describe("folders", () => {
  test("show their paths and open through the core", async () => {
    show();
    await screen.findByText("/home/u/.local/share/noru/logs");
    fireEvent.click(within(row("Log Directory")).getByRole("button", { name: "Open" }));
    fireEvent.click(within(row("App Data Directory")).getByRole("button", { name: "Open" }));
    await waitFor(() => expect([callsOf("open_log_dir"), callsOf("open_app_data_dir")]).toEqual([[{}], [{}]]));
  });

  test.each([
    ["an error answer", () => Promise.reject("no home"), "no home"],
    ["a thrown failure", () => Promise.reject(new Error("bridge gone")), "bridge gone"],
    ["a failure without text", () => Promise.reject(""), "Failed to load log directory"],
  ])("show the failure of %s in place of the path", async (_name, answer, text) => {
    answerAll({ get_log_dir_path: answer });
    show();
    const shown = await screen.findByText(`Error loading directory: ${text}`);
    // The log folder's row stays, with the failure inside it.
    expect(within(row("Log Directory")).getByText(shown.textContent!)).toBeTruthy();
  });

  test("the data folder's failure takes the place of its row", async () => {
    refuse("get_app_dir_path", "denied");
    show();
    await screen.findByText("Error loading directory: denied");
    expect(screen.queryByText("App Data Directory")).toBeNull();
  });

  test("a thrown failure to open is logged; a refusal is not", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    answerAll({ open_log_dir: () => Promise.reject(new Error("bridge gone")) });
    refuse("open_app_data_dir", "no file manager");
    show();
    await screen.findByText("/home/u/.local/share/noru/logs");
    fireEvent.click(within(row("Log Directory")).getByRole("button", { name: "Open" }));
    fireEvent.click(within(row("App Data Directory")).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to open log directory:", expect.any(Error)));
    await waitFor(() => expect(callsOf("open_app_data_dir")).toHaveLength(1));
    await act(async () => {});
    expect(error).toHaveBeenCalledTimes(1);
  });
});

test("a theme repaints the page at once, even when the write then fails", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  refuse("change_theme_setting", "store locked");
  show({ theme: "light" });
  fireEvent.click(within(row("Application Theme")).getByRole("button", { name: "Light" }));
  fireEvent.click(screen.getByRole("option", { name: "Dark" }));
  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  expect(localStorage.getItem("noru.theme")).toBe("dark");
  await waitFor(() => expect(callsOf("change_theme_setting")).toEqual([{ theme: "dark" }]));
  await act(async () => {});
  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
});

test("a language switches the interface, then is stored", async () => {
  show({ app_language: "en" });
  fireEvent.click(within(row("Application Language")).getByRole("button", { name: "English (English)" }));
  // A native name carries its language; one in CJK script is set in the subset font.
  const japanese = screen.getByRole("option", { name: "日本語 (Japanese)" }).querySelector('[lang="ja"]');
  expect(japanese?.className).toBe("font-cjk-subset");
  expect(screen.getByRole("option", { name: "Deutsch (German)" }).querySelector('[lang="de"]')?.className).toBe("");
  fireEvent.click(screen.getByRole("option", { name: "Deutsch (German)" }));
  await waitFor(() => expect(callsOf("change_app_language_setting")).toEqual([{ language: "de" }]));
  expect(i18n.language).toBe("de");
  await act(async () => void (await i18n.changeLanguage("en")));
});

test("the donation and source links open the configured addresses", async () => {
  show();
  fireEvent.click(screen.getByRole("button", { name: "Donate" }));
  fireEvent.click(screen.getByRole("button", { name: "View on GitHub" }));
  await waitFor(() => expect(shell.openedUrls).toEqual([addresses.donate, addresses.source]));
});
