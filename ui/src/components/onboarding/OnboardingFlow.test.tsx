import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { allowed, denied, englishModel, openFlow, shownStep } from "./testFlow";

afterEach(() => {
  vi.useRealTimers();
});

const flush = () => act(async () => {});

describe("the run", () => {
  test.each([
    ["allowed", allowed, "Step 1 of 5"],
    ["blocked", denied, "Step 1 of 6"],
  ])("with the microphone %s at the first check: %s", async (_, status, label) => {
    await openFlow({ answers: { get_windows_microphone_permission_status: status } });
    expect(await screen.findByRole("img", { name: label })).toBeTruthy();
  });

  test("shows nothing until the permission check has answered", async () => {
    let answer: (value: unknown) => void = () => {};
    const { view } = await openFlow({
      answers: { get_windows_microphone_permission_status: () => new Promise((resolve) => (answer = resolve)) },
    });
    await flush();
    expect(view.container.innerHTML).toBe("");
    await act(async () => answer(allowed));
    expect(shownStep(view.container)).toBe("welcome");
  });

  test.each([
    ["a stored step", { step: "demo" }, allowed, "demo"],
    ["permissions, now allowed", { step: "permissions" }, allowed, "welcome"],
    ["permissions, still blocked", { step: "permissions" }, denied, "permissions"],
    ["permissions, welcomed back", { step: "permissions", welcomeBack: true }, allowed, "permissions"],
  ])("resumes at %s", async (_, stored, status, step) => {
    const { view } = await openFlow({ stored, answers: { get_windows_microphone_permission_status: status } });
    await waitFor(() => expect(shownStep(view.container)).toBe(step));
  });

  test("sets hold_or_toggle once per mount", async () => {
    const { bridge } = await openFlow({
      answers: { get_app_settings: { shortcut_activation: "toggle" } },
    });
    await waitFor(() =>
      expect(bridge.callsOf("change_shortcut_activation_setting")).toEqual([{ activation: "hold_or_toggle" }]),
    );
    const { useSettingsStore } = await import("../../stores/settings");
    await act(() => useSettingsStore.getState().refreshSettings());
    expect(bridge.callsOf("change_shortcut_activation_setting")).toHaveLength(1);
  });

  test("the permission step's Continue clears the welcome back and moves on", async () => {
    const { useOnboardingStore } = await openFlow({ stored: { step: "permissions", welcomeBack: true } });
    await screen.findByText("Welcome back. Picking up where you left off.");
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(useOnboardingStore.getState()).toMatchObject({ step: "model", welcomeBack: false });
  });
});

describe("the microphone permission", () => {
  async function waitingForPermission(answers: Record<string, unknown> = {}) {
    const page = await openFlow({
      stored: { step: "permissions" },
      answers: { get_windows_microphone_permission_status: denied, ...answers },
    });
    const allow = await screen.findByRole("button", { name: "Allow" });
    vi.useFakeTimers();
    fireEvent.click(allow);
    await flush();
    const checks = () => page.bridge.callsOf("get_windows_microphone_permission_status").length;
    return { ...page, checks, start: checks() };
  }

  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  test("polls every second until allowed, then stops", async () => {
    const { bridge, checks, start } = await waitingForPermission();
    expect(bridge.callsOf("open_microphone_privacy_settings")).toHaveLength(1);
    expect(screen.getByText("Waiting")).toBeTruthy();
    await tick(2_000);
    expect(checks() - start).toBe(2);
    bridge.answer("get_windows_microphone_permission_status", allowed);
    await tick(1_000);
    expect(screen.getByText("Allowed")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(false);
    await tick(5_000);
    expect(checks() - start).toBe(3);
  });

  test.each([
    ["three failures in a row stop it", ["fail", "fail", "fail"], 3, true],
    ["an answer in between resets the count", ["fail", "fail", "blocked", "fail", "fail"], 5, false],
  ])("%s", async (_, outcomes, polls, stopped) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let poll = 0;
    const { checks, start, useNoticesStore } = await waitingForPermission();
    const { answer } = await import("../../testing/bridge");
    answer("get_windows_microphone_permission_status", () => {
      const outcome = outcomes[poll++] ?? "blocked";
      if (outcome === "fail") throw new Error("unreadable");
      return denied;
    });
    await tick(polls * 1_000);
    expect(checks() - start).toBe(polls);
    await tick(3_000);
    expect(checks() - start).toBe(stopped ? polls : polls + 3);
    const titles = useNoticesStore.getState().local.map((notice) => notice.title);
    expect(titles.includes("Failed to check permissions. Please try again.")).toBe(stopped);
  });

  test("rechecks when the window gains the focus", async () => {
    const { bridge } = await waitingForPermission();
    bridge.answer("get_windows_microphone_permission_status", allowed);
    act(() => bridge.focus(true));
    await flush();
    expect(screen.getByText("Allowed")).toBeTruthy();
  });

  test("rechecks once 15 seconds after the wait began, when the page has the focus", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const { bridge } = await waitingForPermission();
    // Three failed polls stop the polling: only the recheck is left.
    bridge.answer("get_windows_microphone_permission_status", () => {
      throw new Error("unreadable");
    });
    await tick(3_000);
    bridge.answer("get_windows_microphone_permission_status", allowed);
    await tick(11_000);
    expect(screen.getByText("Waiting")).toBeTruthy();
    await tick(1_000);
    expect(screen.getByText("Allowed")).toBeTruthy();
  });

  test("a failed request is reported and the row still waits", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { useNoticesStore } = await waitingForPermission({
      open_microphone_privacy_settings: () => {
        throw new Error("no shell");
      },
    });
    expect(screen.getByText("Waiting")).toBeTruthy();
    expect(useNoticesStore.getState().local[0]?.title).toBe("Failed to request permission. Please try again.");
  });
});

describe("the welcome step", () => {
  test("the picker: a search by alias, Enter adds, Backspace removes, none left disables Continue", async () => {
    const { useOnboardingStore } = await openFlow();
    const field = await screen.findByRole("textbox", { name: "Search languages" });
    fireEvent.change(field, { target: { value: "mandarin" } });
    const options = screen.getByRole("group", { name: "Languages" }).querySelectorAll("[data-language]");
    expect(options[0].getAttribute("data-language")).toBe("zh");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(useOnboardingStore.getState().languages).toEqual(["en", "zh"]);
    expect((field as HTMLInputElement).value).toBe("");
    fireEvent.keyDown(field, { key: "Backspace" });
    fireEvent.keyDown(field, { key: "Backspace" });
    expect(useOnboardingStore.getState().languages).toEqual([]);
    expect(screen.getByText("Pick at least one language")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
  });

  test("Cantonese asks for the characters; Continue writes both settings and moves on", async () => {
    const { bridge, useOnboardingStore } = await openFlow();
    const field = await screen.findByRole("textbox", { name: "Search languages" });
    fireEvent.change(field, { target: { value: "cantonese" } });
    fireEvent.keyDown(field, { key: "Enter" });
    const choices = screen.getByRole("radiogroup", { name: "Chinese characters" });
    fireEvent.click(choices.querySelectorAll("[role=radio]")[2]);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(bridge.callsOf("change_spoken_languages_setting")).toEqual([{ languages: ["en", "yue"] }]);
    expect(bridge.callsOf("change_chinese_script_setting")).toEqual([{ script: "traditional_hk" }]);
    expect(useOnboardingStore.getState().step).toBe("model");
  });

  test("without Chinese, neither the question nor the script setting", async () => {
    const { bridge } = await openFlow();
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(bridge.callsOf("change_chinese_script_setting")).toEqual([]);
  });

  test("the app-language list box by keyboard", async () => {
    const { bridge, i18n } = await openFlow();
    const pill = await screen.findByTitle("App language");
    const field = screen.getByRole("textbox", { name: "Search languages" });
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(pill, { key: "ArrowDown" });
    const list = screen.getByRole("listbox");
    expect(document.activeElement).toBe(list);
    const active = () => document.getElementById(list.getAttribute("aria-activedescendant")!)?.textContent;
    expect(active()).toBe("English");
    fireEvent.keyDown(list, { key: "ArrowUp" });
    expect(active()).toBe("English");
    fireEvent.keyDown(list, { key: "End" });
    expect(active()).toBe("Bahasa Indonesia");
    fireEvent.keyDown(list, { key: "d" });
    expect(active()).toBe("Deutsch");
    fireEvent.keyDown(list, { key: "d" });
    expect(active()).toBe("Dansk");
    fireEvent.keyDown(list, { key: "Enter" });
    await flush();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(screen.getByTitle(i18n.t("onboarding.welcome.appLanguage")));
    expect(i18n.language).toBe("da");
    expect(bridge.callsOf("change_app_language_setting")).toEqual([{ language: "da" }]);
    await act(() => i18n.changeLanguage("en"));
  });
});

describe("the model", () => {
  test("the step starts the recommended model's download once and shows its progress", async () => {
    const { model, info } = await englishModel();
    const { bridge, useOnboardingStore } = await openFlow({
      stored: { step: "model", languages: ["en"] },
      answers: { get_available_models: [info], download_model: () => new Promise(() => {}) },
    });
    await screen.findByText("Downloading. This happens once.");
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "english" }]);
    expect(useOnboardingStore.getState().downloadId).toBe(model.id);
    act(() => bridge.fire("model-download-progress", { model_id: "english", downloaded: 10, total: 10, percentage: 100 }));
    expect(screen.getByRole("button", { name: "Downloading 99%" })).toBeTruthy();
  });

  test("a download of an earlier page life shows as stopped, and retry starts it again", async () => {
    const { model, info } = await englishModel();
    const { bridge } = await openFlow({
      stored: { step: "demo", languages: ["en"], downloadId: model.id },
      answers: { get_available_models: [info] },
    });
    expect(await screen.findByText("English stopped downloading")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry download" }));
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "english" }]);
  });

  test("an installed model is followed and made the current one", async () => {
    const { model, info } = await englishModel({ is_downloaded: true });
    const { bridge, useOnboardingStore } = await openFlow({
      stored: { step: "demo", languages: ["en"] },
      answers: { get_available_models: [info] },
    });
    await waitFor(() => expect(useOnboardingStore.getState().downloadId).toBe(model.id));
    await waitFor(() => expect(bridge.callsOf("set_active_model")).toEqual([{ modelId: "english" }]));
    expect((screen.getByRole("button", { name: "Try it yourself" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("four languages are labelled as one language model", async () => {
    const { info } = await englishModel({ is_downloaded: true }, ["en", "de", "fr", "es"]);
    await openFlow({
      stored: { step: "model", languages: ["en", "de", "fr", "es"] },
      answers: { get_available_models: [info] },
    });
    expect(await screen.findByText("Your language model")).toBeTruthy();
  });
});

describe("finishing", () => {
  test("writes autostart, then completes the onboarding, then reports and clears", async () => {
    const { bridge, onComplete } = await openFlow({ stored: { step: "done", atLogin: false } });
    fireEvent.click(await screen.findByRole("button", { name: "Done" }));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    const order = bridge.calls.map((call) => call.cmd).filter((cmd) => cmd === "change_autostart_setting" || cmd === "complete_onboarding");
    expect(order).toEqual(["change_autostart_setting", "complete_onboarding"]);
    expect(bridge.callsOf("change_autostart_setting")).toEqual([{ enabled: false }]);
    expect(localStorage.getItem("noru.onboarding")).toBeNull();
  });
});

describe("the preview", () => {
  test("stores and sends nothing, and gives the UI language back", async () => {
    const stored = JSON.stringify({ step: "model", languages: ["de"] });
    localStorage.setItem("noru.onboarding", stored);
    const { bridge, view, i18n, onComplete, useOnboardingStore } = await openFlow({
      preview: true,
      previewStep: "welcome",
      answers: { get_app_settings: { shortcut_activation: "toggle" } },
    });
    const sent = () => bridge.calls.filter((call) => /^(change_|set_|download|complete|open_)/.test(call.cmd));
    const field = await screen.findByRole("textbox", { name: "Search languages" });
    expect(useOnboardingStore.getState().languages).toEqual(["en"]);
    fireEvent.change(field, { target: { value: "japanese" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(screen.getByTitle("App language"), { key: "ArrowDown" });
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "End" });
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "Enter" });
    await flush();
    expect(i18n.language).toBe("id");
    fireEvent.click(screen.getByRole("button", { name: i18n.t("onboarding.shell.continue") }));
    await flush();
    expect(shownStep(view.container)).toBe("permissions");
    fireEvent.click(screen.getByRole("button", { name: i18n.t("onboarding.permissions.allow") }));
    act(() => useOnboardingStore.getState().set({ step: "done" }));
    fireEvent.click(
      await screen.findByRole("button", { name: i18n.t("onboarding.done.finish") }),
    );
    await flush();
    expect(onComplete).toHaveBeenCalledTimes(1);

    expect(sent()).toEqual([]);
    expect(bridge.callsOf("get_windows_microphone_permission_status")).toEqual([]);
    expect(localStorage.getItem("noru.onboarding")).toBe(stored);
    view.unmount();
    await flush();
    expect(i18n.language).toBe("en");
    expect(useOnboardingStore.getState()).toMatchObject({ preview: false, step: "model", languages: ["de"] });
  });
});
