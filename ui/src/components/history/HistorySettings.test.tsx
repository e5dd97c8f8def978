import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, test, vi } from "vitest";
import type { HistoryEntry } from "../../bindings";
import i18n from "../../i18n";
import { useFileReadsStore } from "../../stores/fileReads";
import { useNoticesStore } from "../../stores/notices";
import { useTranscriptionJobsStore } from "../../stores/transcriptionJobs";
import { answer, callsOf, convertFileSrc, dialog, fire, refuse, shell } from "../../testing/bridge";
import { installMedia, setInView } from "../../testing/browserApis";
import { HistorySettings } from "./HistorySettings";

const entry = (id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  file_name: `noru-${id}.wav`,
  timestamp: 1_700_000_000 + id,
  saved: false,
  title: "",
  transcription_text: `text ${id}`,
  post_processed_text: null,
  post_process_prompt: null,
  post_process_requested: false,
  source_name: null,
  language: null,
  language_source: null,
  ...fields,
});

// Ids from `newest` down, `count` of them.
const run = (newest: number, count: number) => Array.from({ length: count }, (_, i) => entry(newest - i));

const cardIds = () =>
  [...document.querySelectorAll("[data-history-entry]")].map((card) => Number(card.getAttribute("data-history-entry")));
const card = (id: number) => document.querySelector(`[data-history-entry="${id}"]`) as HTMLElement;
const sentinel = () => document.querySelector("[data-history-sentinel]") as HTMLElement;
const noticeTitles = () => useNoticesStore.getState().local.map((notice) => notice.title);
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function show(entries: HistoryEntry[], hasMore = false) {
  answer("get_history_entries", { entries, has_more: hasMore });
  render(<HistorySettings />);
  await waitFor(() => expect(screen.queryByText(i18n.t("settings.history.loading"))).toBeNull());
}

beforeEach(() => {
  installMedia({ duration: 42 });
  useNoticesStore.setState({ local: [], toasts: [] });
  useTranscriptionJobsStore.setState({ jobs: {} });
  useFileReadsStore.setState({ reads: [] });
});

test.each([
  ["one page of exactly 30", [{ entries: run(30, 30), has_more: false }], [30, 1]],
  [
    "two pages, the second repeating an id",
    [
      { entries: run(100, 30), has_more: true },
      { entries: run(71, 30), has_more: false },
    ],
    [59, 42],
  ],
])("paging while the sentinel is in view: %s", async (_, pages, [cards, oldest]) => {
  let page = 0;
  answer("get_history_entries", () => pages[page++]);
  render(<HistorySettings />);
  await waitFor(() => expect(cardIds()).toHaveLength(30));
  setInView(sentinel(), true);
  await waitFor(() => expect(cardIds()).toHaveLength(cards!));
  await flush();
  expect(callsOf("get_history_entries")).toEqual(
    [null, 71].slice(0, pages.length).map((cursor) => ({ cursor, limit: 30 })),
  );
  expect(cardIds().at(-1)).toBe(oldest);
  expect(new Set(cardIds()).size).toBe(cardIds().length);
});

test("an empty history shows its text and watches no sentinel", async () => {
  await show([], true);
  expect(screen.getByText(i18n.t("settings.history.empty"))).toBeTruthy();
  expect(sentinel()).toBeNull();
  expect(callsOf("get_history_entries")).toHaveLength(1);
});

test("live entries: an added one appears once at the top, an update replaces in place", async () => {
  await show([entry(2), entry(1)]);
  act(() => fire("history-update-payload", { action: "added", entry: entry(3) }));
  act(() => fire("history-update-payload", { action: "added", entry: entry(3, { transcription_text: "again" }) }));
  act(() => fire("history-update-payload", { action: "updated", entry: entry(1, { transcription_text: "new" }) }));
  act(() => fire("history-update-payload", { action: "deleted", id: 2 }));
  expect(cardIds()).toEqual([3, 2, 1]);
  expect(card(3).textContent).toContain("again");
  expect(card(1).textContent).toContain("new");
});

test("cards already drawn stay the same elements when an entry is added above a long list", async () => {
  await show(run(100, 70));
  const drawn = run(100, 70).map((item) => card(item.id));
  act(() => fire("history-update-payload", { action: "added", entry: entry(101) }));
  expect(cardIds()).toEqual([101, ...run(100, 70).map((item) => item.id)]);
  expect(run(100, 70).every((item, i) => card(item.id) === drawn[i])).toBe(true);
});

test("cancel pressed twice sends one command; a later job can be cancelled again", async () => {
  answer("cancel_history_entry_transcription", null);
  await show([entry(5)]);
  act(() => useTranscriptionJobsStore.setState({ jobs: { 5: { state: "running", percent: 40 } } }));
  expect(card(5).textContent).toContain("Transcribing, 40%");
  const cancel = within(card(5)).getByRole("button", { name: "Cancel transcription" });
  fireEvent.click(cancel);
  fireEvent.click(cancel);
  expect(callsOf("cancel_history_entry_transcription")).toEqual([{ id: 5 }]);
  expect((cancel as HTMLButtonElement).disabled).toBe(true);

  act(() => useTranscriptionJobsStore.setState({ jobs: {} }));
  expect(within(card(5)).getByRole("button", { name: "Re-transcribe" })).toBeTruthy();
  act(() => useTranscriptionJobsStore.setState({ jobs: { 5: { state: "queued" } } }));
  const again = within(card(5)).getByRole("button", { name: "Cancel transcription" }) as HTMLButtonElement;
  expect(again.disabled).toBe(false);
});

test("a refused delete restores the list from the first page and raises a notice", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await show([entry(2), entry(1)]);
  let answerDelete!: () => void;
  answer("delete_history_entry", () => new Promise((_, fail) => (answerDelete = () => fail("database is locked"))));
  fireEvent.click(within(card(2)).getByRole("button", { name: "Delete entry" }));
  expect(cardIds()).toEqual([1]);
  await act(async () => answerDelete());
  await waitFor(() => expect(cardIds()).toEqual([2, 1]));
  expect(callsOf("get_history_entries")).toHaveLength(2);
  expect(noticeTitles()).toEqual(["Failed to delete entry. Please try again."]);
  expect(console.error).toHaveBeenCalledWith("Failed to delete entry:", "database is locked");
});

test.each([
  ["accepted", () => answer("toggle_history_entry_saved", null), true],
  ["refused", () => refuse("toggle_history_entry_saved", "no such entry"), false],
  ["thrown", () => answer("toggle_history_entry_saved", () => { throw new Error("socket closed"); }), false],
])("a save that is %s", async (_, script, saved) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  script();
  await show([entry(1)]);
  fireEvent.click(within(card(1)).getByRole("button", { name: "Save transcription" }));
  expect(within(card(1)).getByRole("button", { name: "Remove from saved" })).toBeTruthy();
  await flush();
  const name = saved ? "Remove from saved" : "Save transcription";
  expect(within(card(1)).getByRole("button", { name })).toBeTruthy();
});

test("a recording that is gone leaves the player without a source and the entry in place", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  refuse("get_audio_file_path", "Recording not found");
  await show([entry(1)]);
  fireEvent.click(within(card(1)).getByRole("button", { name: "Play" }));
  await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to get audio file path:", "Recording not found"));
  expect(card(1).querySelector("audio")!.hasAttribute("src")).toBe(false);
  expect(within(card(1)).getByRole("button", { name: "Play" })).toBeTruthy();
  expect(cardIds()).toEqual([1]);
  expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
});

test("a player plays its recording's URL, and starting another pauses it", async () => {
  answer("get_audio_file_path", ({ fileName }: Record<string, unknown>) => `/rec/${fileName as string}`);
  await show([entry(2), entry(1)]);
  fireEvent.click(within(card(2)).getByRole("button", { name: "Play" }));
  await waitFor(() => within(card(2)).getByRole("button", { name: "Pause" }));
  expect(card(2).querySelector("audio")!.getAttribute("src")).toBe(convertFileSrc("/rec/noru-2.wav"));
  expect(callsOf("get_audio_file_path")).toEqual([{ fileName: "noru-2.wav" }]);

  fireEvent.click(within(card(1)).getByRole("button", { name: "Play" }));
  await waitFor(() => within(card(1)).getByRole("button", { name: "Pause" }));
  expect(within(card(2)).getByRole("button", { name: "Play" })).toBeTruthy();
});

test("the position slider seeks at once from the keyboard, and only on release when dragged", async () => {
  answer("get_audio_file_path", "/rec/a.wav");
  await show([entry(1)]);
  fireEvent.click(within(card(1)).getByRole("button", { name: "Play" }));
  const audio = card(1).querySelector("audio")!;
  await waitFor(() => expect(audio.getAttribute("src")).not.toBeNull());
  fireEvent.loadedMetadata(audio);
  const slider = within(card(1)).getByRole("slider", { name: "Playback position" });

  fireEvent.change(slider, { target: { value: "10" } });
  expect(audio.currentTime).toBe(10);

  fireEvent.pointerDown(slider);
  fireEvent.change(slider, { target: { value: "30" } });
  expect(audio.currentTime).toBe(10);
  expect(card(1).textContent).toContain("0:30");
  fireEvent.pointerUp(window);
  expect(audio.currentTime).toBe(30);
});

test("Transcribe File shows a row per pending file, and a file without audio does not stop the rest", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await show([entry(1)]);
  shell.openResult = ["/in/notes.txt", "/in/talk.wav"];
  const pending: ((answer: Promise<unknown>) => void)[] = [];
  answer("transcribe_file", () => new Promise((settle) => pending.push(settle)));
  await userEvent.setup().click(screen.getByRole("button", { name: "Transcribe File" }));
  await waitFor(() => expect(pending).toHaveLength(1));
  const rows = () => [...document.querySelectorAll("[data-file-read]")].map((row) => row.textContent);
  expect(rows()).toEqual(["talk.wavReading file...", "notes.txtReading file..."]);
  // The rows come before the entries, inside the same list.
  const list = [...document.querySelectorAll(".history__list [data-file-read], .history__list [data-history-entry]")];
  expect(list.map((item) => item.hasAttribute("data-file-read"))).toEqual([true, true, false]);

  await act(async () => pending[0]!(Promise.reject("No audio stream")));
  await waitFor(() => expect(pending).toHaveLength(2));
  expect(noticeTitles()).toEqual(["Couldn't read audio from notes.txt."]);
  expect(rows()).toEqual(["talk.wavReading file..."]);
  await act(async () => pending[1]!(Promise.resolve(entry(9))));
  await waitFor(() => expect(rows()).toEqual([]));
  expect(callsOf("transcribe_file")).toEqual([{ path: "/in/notes.txt" }, { path: "/in/talk.wav" }]);
});

test("a file dialog that cannot open raises the transcription notice", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await show([entry(1)]);
  vi.spyOn(dialog, "open").mockRejectedValueOnce(new Error("no portal"));
  await userEvent.setup().click(screen.getByRole("button", { name: "Transcribe File" }));
  await waitFor(() => expect(noticeTitles()).toEqual(["Transcription failed. Please try again."]));
  expect(error).toHaveBeenCalledWith("Failed to pick a file to transcribe:", expect.any(Error));
  expect(callsOf("transcribe_file")).toEqual([]);
});

test.each([
  ["empty text from a dictation", {}, "Transcription failed. You can re-transcribe using the retry icon."],
  ["empty text from a file", { source_name: "memo.m4a" }, "Not transcribed. You can transcribe it using the retry icon."],
])("%s", async (_, fields, text) => {
  await show([entry(1, { transcription_text: "  ", ...fields })]);
  expect(card(1).textContent).toContain(text);
  const copy = within(card(1)).getByRole("button", { name: "Copy transcription to clipboard" }) as HTMLButtonElement;
  expect(copy.disabled).toBe(true);
});
