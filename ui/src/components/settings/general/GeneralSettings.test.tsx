import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import type { AppSettings, LanguageStatus, ModelInfo } from "../../../bindings";
import "../../../i18n";
import { useModelStore } from "../../../stores/models";
import { useSettingsStore } from "../../../stores/settings";
import { answer, answerAll, callsOf, refuse } from "../../../testing/bridge";
import { GeneralSettings } from "./GeneralSettings";
import { fittingChips } from "./PreferredLanguages";

// jsdom lays nothing out: chips are 60 wide, the count chip 30, the chip area 400.
const widths = (element: HTMLElement) => {
  if (element.hasAttribute("data-measure-chip")) return 60;
  if (element.hasAttribute("data-measure-count")) return 30;
  if (element.classList.contains("general-add")) return 26;
  return 0;
};
let areaWidth = 400;
const saved = {
  offset: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetWidth")!,
  client: Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!,
};
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return widths(this);
    },
  });
  Object.defineProperty(Element.prototype, "clientWidth", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("general-chips") ? areaWidth : 0;
    },
  });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Object.defineProperty(document, "fonts", { configurable: true, value: { ready: Promise.resolve() } });
});
afterAll(() => {
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", saved.offset);
  Object.defineProperty(Element.prototype, "clientWidth", saved.client);
});

function model(overrides: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id: "m1",
    name: "Model One",
    description: "",
    filename: "m1.bin",
    source: "Local",
    size_mb: 100,
    is_downloaded: true,
    is_downloading: false,
    partial_size: 0,
    accuracy_score: 0.5,
    speed_score: 0.5,
    supports_translation: true,
    is_recommended: false,
    supported_languages: ["en", "fr", "de"],
    supports_language_selection: true,
    is_custom: false,
    supports_streaming: false,
    supports_language_detection: false,
    ...overrides,
  } as ModelInfo;
}

const base: AppSettings = {
  bindings: {},
  spoken_languages: ["en", "fr"],
  selected_language: "auto",
  audio_feedback: true,
  selected_microphone: "Default",
} as AppSettings;

function open(
  settings: Partial<AppSettings> = {},
  info: ModelInfo | null = model(),
  status: LanguageStatus | ((args: Record<string, unknown>) => unknown) = { kind: "auto" },
) {
  answerAll({
    get_language_status: status,
    get_microphone_channels: 1,
    is_language_detector_downloaded: false,
    download_language_detector: null,
    change_spoken_languages_setting: null,
    change_selected_language_setting: null,
  });
  useSettingsStore.setState({
    settings: { ...base, ...settings },
    isLoading: false,
    isUpdating: {},
    audioDevices: [{ index: "0", name: "Default", is_default: true }],
    outputDevices: [{ index: "0", name: "Default", is_default: true }],
  });
  useModelStore.setState({ models: info ? [info] : [], currentModel: info ? info.id : "" });
  render(<GeneralSettings />);
  return userEvent.setup();
}

const groupTitle = /Settings$/;

beforeEach(() => {
  areaWidth = 400;
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the model group", () => {
  test.each<[string, Partial<ModelInfo>, boolean, boolean]>([
    ["neither selection nor translation", { supports_language_selection: false, supports_translation: false }, false, false],
    ["selection only", { supports_translation: false }, true, false],
    ["translation only", { supports_language_selection: false }, false, true],
  ])("%s", (_, overrides, language, translate) => {
    open({}, model(overrides));
    expect(screen.queryByText("Language") !== null).toBe(language);
    expect(screen.queryByText("Translate to English") !== null).toBe(translate);
    expect(screen.queryByText(groupTitle) !== null).toBe(language || translate);
  });

  test.each<[string[], string[], string]>([
    [["fr", "en"], ["en", "fr", "de"], "French and English Settings"],
    [["ja"], ["de", "en"], "German Settings"],
  ])("spoken %j on a model of %j is titled %s", (spoken, supported, title) => {
    open({ spoken_languages: spoken }, model({ supported_languages: supported }));
    expect(screen.getByText(title)).toBeTruthy();
  });

  test("is hidden without a current model in the list", () => {
    open({}, null);
    expect(screen.queryByText(groupTitle)).toBeNull();
  });
});

describe("the Language picker", () => {
  const languageButton = () => document.querySelector<HTMLButtonElement>(".general-language__button")!;

  test("with the detector missing shows the fallback and offers the download in place of Auto", async () => {
    const user = open({}, model(), { kind: "detector_missing", fallback: "de" });
    await waitFor(() => expect(languageButton().textContent).toBe("German"));
    await user.click(languageButton());
    const entry = document.querySelector("[data-auto-entry]")!;
    expect(entry.getAttribute("data-auto-entry")).toBe("download");
    await user.click(entry);
    expect(callsOf("download_language_detector")).toHaveLength(1);
    expect(callsOf("change_selected_language_setting")).toHaveLength(0);
  });

  test.each<[string, LanguageStatus, string]>([
    ["one language", { kind: "auto_unavailable", language: "en", reason: { kind: "one_language" } }, "disabled"],
    ["auto", { kind: "auto" }, "choice"],
  ])("Auto entry for %s", async (_, status, kind) => {
    const user = open({}, model(), status);
    await waitFor(() => expect(callsOf("get_language_status")).toHaveLength(1));
    await user.click(languageButton());
    await waitFor(() => expect(document.querySelector("[data-auto-entry]")!.getAttribute("data-auto-entry")).toBe(kind));
  });

  test("a query matching no language nor Auto shows the empty text", async () => {
    const user = open();
    await user.click(languageButton());
    await user.type(screen.getByPlaceholderText("Search languages..."), "zzz");
    expect(screen.getByText("No languages found")).toBeTruthy();
  });

  test("an answer to an older request is dropped", async () => {
    const pending: ((status: LanguageStatus) => void)[] = [];
    open({}, model(), () => new Promise((resolve) => pending.push(resolve)));
    await waitFor(() => expect(pending).toHaveLength(1));
    act(() => useSettingsStore.setState((s) => ({ settings: { ...s.settings!, selected_language: "de" } })));
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]({ kind: "selected", language: "fr" }));
    await act(async () => pending[0]({ kind: "selected", language: "en" }));
    expect(languageButton().textContent).toBe("French");
  });

  test("a model download completing asks again", async () => {
    open();
    await waitFor(() => expect(callsOf("get_language_status")).toHaveLength(1));
    const { fire } = await import("../../../testing/bridge");
    act(() => fire("model-download-complete", "m2"));
    await waitFor(() => expect(callsOf("get_language_status")).toHaveLength(2));
  });
});

describe("the input channel", () => {
  test.each<[string, number | null, number | "refused", string | null]>([
    ["channel 3 on a two-channel microphone", 3, 2, "Average all channels"],
    ["a stored channel within the count", 1, 2, "Channel 2"],
    ["no stored channel", null, 4, "Average all channels"],
    ["a one-channel microphone", 0, 1, null],
    ["a refused count", 0, "refused", null],
  ])("%s", async (_, channel, count, shown) => {
    open({ selected_channel: channel });
    if (count === "refused") refuse("get_microphone_channels", "no device");
    else answer("get_microphone_channels", count);
    useSettingsStore.setState((s) => ({ settings: { ...s.settings!, selected_microphone: "USB Mic" } }));
    await waitFor(() => expect(callsOf("get_microphone_channels").at(-1)).toEqual({ deviceName: "USB Mic" }));
    const row = () => screen.queryByText("Input Channel")?.closest(".noru-row");
    if (shown === null) {
      await act(async () => {});
      expect(row()).toBeFalsy();
    } else {
      await waitFor(() => expect(row()).toBeTruthy());
      expect(within(row() as HTMLElement).getByText(shown)).toBeTruthy();
    }
  });
});

describe("preferred languages", () => {
  const writes = () => callsOf("change_spoken_languages_setting");

  test("the last language cannot be removed by chip, Backspace or the menu", async () => {
    const user = open({ spoken_languages: ["en"] });
    expect(screen.queryByRole("button", { name: /^Remove/ })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Add another" }));
    const search = screen.getByPlaceholderText("Search languages");
    await user.type(search, "{Backspace}");
    const english = screen.getByRole("option", { name: /^English/ });
    expect((english as HTMLButtonElement).disabled).toBe(true);
    await user.click(english);
    expect(writes()).toHaveLength(0);
  });

  test("keys in the search field add, remove and close", async () => {
    const user = open({ spoken_languages: ["en", "fr"] });
    await user.click(screen.getByRole("button", { name: "Add another" }));
    const search = screen.getByPlaceholderText("Search languages");
    await user.type(search, "germ{Enter}");
    expect(writes().at(-1)).toEqual({ languages: ["en", "fr", "de"] });
    expect(search).toHaveProperty("value", "");
    await user.type(search, "{Backspace}");
    expect(writes().at(-1)).toEqual({ languages: ["en", "fr"] });
    await user.type(search, "{Escape}");
    expect(screen.queryByPlaceholderText("Search languages")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add another" }));
  });

  test("chips that do not fit are counted, naming the hidden languages", async () => {
    areaWidth = 200;
    open({ spoken_languages: ["en", "fr", "de", "es"] });
    const count = await screen.findByRole("button", { name: /,/ });
    expect(count.textContent).toBe("+2");
    expect(count.getAttribute("title")).toBe("Deutsch, Español");
  });

  test.each<[string, number[], number, number, number]>([
    ["all fit", [60, 60], 30, 200, 2],
    ["the last needs no room for the count", [60, 60, 60], 30, 188, 3],
    ["one too many", [60, 60, 60], 30, 187, 2],
    ["the second chip would leave no room for the count", [60, 60, 60], 30, 157, 1],
    ["none fit", [60, 60], 30, 50, 0],
  ])("%s", (_, chips, countWidth, visible, fitting) => {
    expect(fittingChips(chips, countWidth, visible)).toBe(fitting);
  });
});

test("turning audio feedback off disables the output device and volume but keeps them", () => {
  open({ audio_feedback: false, selected_output_device: "Speakers", audio_feedback_volume: 0.3 });
  const row = (title: string) => screen.getByText(title).closest(".noru-row")!;
  expect(row("Output Device").querySelector<HTMLButtonElement>(".noru-dropdown__button")!.disabled).toBe(true);
  expect((row("Volume").querySelector("input") as HTMLInputElement).disabled).toBe(true);
  expect(screen.getByText("30%")).toBeTruthy();
});

test("a device list with only Default still opens and refreshes on each opening", async () => {
  const user = open();
  answer("get_available_microphones", [{ index: "0", name: "Default", is_default: true }]);
  const button = () =>
    screen.getByText("Microphone").closest(".noru-row")!.querySelector<HTMLButtonElement>(".noru-dropdown__button")!;
  await user.click(button());
  expect(screen.getByRole("option", { name: "Default" })).toBeTruthy();
  await user.click(button());
  await user.click(button());
  expect(callsOf("get_available_microphones")).toHaveLength(2);
});

test.each<[string, Partial<AppSettings>, boolean]>([
  ["no Chinese language", { spoken_languages: ["en"] }, false],
  ["Cantonese spoken", { spoken_languages: ["en", "yue"] }, true],
  ["a script chosen earlier", { spoken_languages: ["en"], chinese_script: "simplified" }, true],
])("the Chinese Script row with %s", (_, settings, shown) => {
  open(settings);
  expect(screen.queryByText("Chinese Script") !== null).toBe(shown);
});
