import { beforeEach, expect, test, vi } from "vitest";

type Page = typeof import("./fileReads") & {
  bridge: typeof import("../testing/bridge");
  notices: typeof import("./notices");
  i18n: typeof import("../i18n").default;
};
let page: Page;

beforeEach(async () => {
  vi.resetModules();
  page = {
    ...(await import("./fileReads")),
    bridge: await import("../testing/bridge"),
    notices: await import("./notices"),
    i18n: (await import("../i18n")).default,
  };
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const rows = () => page.useFileReadsStore.getState().reads.map((read) => read.name);

// Answers `transcribe_file` by hand, one call at a time.
function pendingTranscriptions() {
  const pending: { path: string; settle: (answer: unknown) => void; fail: (error: unknown) => void }[] = [];
  page.bridge.answer(
    "transcribe_file",
    ({ path }: Record<string, unknown>) =>
      new Promise((settle, fail) => pending.push({ path: path as string, settle, fail })),
  );
  return pending;
}

test("three files show their rows last first and are read one after another", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const pending = pendingTranscriptions();
  const done = page.transcribeFiles(["C:\\in\\a.wav", "/home/u/b.mp3", "c"]);
  expect(rows()).toEqual(["c", "b.mp3", "a.wav"]);
  await flush();
  expect(pending.map((call) => call.path)).toEqual(["C:\\in\\a.wav"]);
  pending[0]!.settle({ id: 1 });
  await flush();
  expect(rows()).toEqual(["c", "b.mp3"]);
  expect(pending.map((call) => call.path)).toEqual(["C:\\in\\a.wav", "/home/u/b.mp3"]);
  pending[1]!.fail("No audio stream");
  await flush();
  pending[2]!.settle({ id: 2 });
  await expect(done).resolves.toBe(2);
  expect(rows()).toEqual([]);
});

test("a file without audio raises a kept notice keyed by its path", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  page.bridge.refuse("transcribe_file", "No audio stream");
  await expect(page.transcribeFiles(["/tmp/notes.txt"])).resolves.toBe(0);
  expect(page.notices.useNoticesStore.getState().local).toMatchObject([
    {
      id: "file:/tmp/notes.txt",
      kept: true,
      title: page.i18n.t("settings.history.fileUnsupported", { name: "notes.txt" }),
    },
  ]);
});

test("a failure of the page stops the call and leaves none of its rows behind", async () => {
  const pending = pendingTranscriptions();
  const other = page.transcribeFiles(["other.wav"]);
  const done = page.transcribeFiles(["a.wav", "b.wav", "c.wav"]);
  await flush();
  pending[1]!.fail(new Error("connection lost"));
  await expect(done).rejects.toThrow("connection lost");
  expect(pending.map((call) => call.path)).toEqual(["other.wav", "a.wav"]);
  // The call running beside it keeps its row.
  expect(rows()).toEqual(["other.wav"]);
  pending[0]!.settle({ id: 1 });
  await other;
  expect(rows()).toEqual([]);
});

test.each([
  ["a cancelled dialog", null, false, []],
  ["one file", "C:\\a.m4a", true, [{ path: "C:\\a.m4a" }]],
  ["several files", ["a.wav", "b.wav"], true, [{ path: "a.wav" }, { path: "b.wav" }]],
])("picking files: %s", async (_, choice, picked, transcribed) => {
  page.bridge.shell.openResult = choice;
  page.bridge.answer("transcribe_file", { id: 1 });
  await expect(page.pickAndTranscribeFiles()).resolves.toBe(picked);
  expect(page.bridge.callsOf("transcribe_file")).toEqual(transcribed);
});

test("the dialog asks for several media files", async () => {
  const open = vi.spyOn(page.bridge.dialog, "open");
  await page.pickAndTranscribeFiles();
  expect(open).toHaveBeenCalledWith({
    multiple: true,
    directory: false,
    filters: [
      {
        name: page.i18n.t("settings.history.mediaFiles"),
        extensions: expect.arrayContaining(["mp3", "wav", "opus", "aiff", "mov", "webm"]),
      },
    ],
  });
  expect(open.mock.calls[0]).toMatchObject([{ filters: [{ extensions: { length: 14 } }] }]);
});
