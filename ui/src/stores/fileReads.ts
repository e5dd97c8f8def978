// Media files being read for transcription: one "Reading file..." row each in History.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { commands } from "../bindings";
import i18n from "../i18n";
import { dialog } from "../ipc";
import { isStringArray, warnMalformed } from "./guards";
import { useNoticesStore } from "./notices";

export type FileRead = { id: number; name: string };

export type FileReadsState = {
  // Newest first.
  reads: FileRead[];
};

export const useFileReadsStore = create<FileReadsState>()(immer(() => ({ reads: [] })));

const mediaExtensions = [
  "mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "aif", "aiff", "mp4", "m4v", "mov", "webm",
];

let nextReadId = 0;

// The part after the last "/" or "\", or the whole path when that is empty.
function fileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? path : name;
}

function removeReads(ids: Set<number>): void {
  useFileReadsStore.setState((state) => {
    state.reads = state.reads.filter((read) => !ids.has(read.id));
  });
}

// Transcribes the files one after another, in the given order; returns how many succeeded.
// A failure of the page itself stops the remaining files and is thrown on.
export async function transcribeFiles(paths: string[]): Promise<number> {
  const entries = paths.map((path) => ({ id: nextReadId++, name: fileName(path) }));
  useFileReadsStore.setState((state) => {
    state.reads = [...[...entries].reverse(), ...state.reads];
  });
  let succeeded = 0;
  try {
    for (const [index, path] of paths.entries()) {
      const entry = entries[index]!;
      try {
        const result = await commands.transcribeFile(path);
        if (result.status === "ok") {
          succeeded += 1;
        } else {
          console.error(`Failed to transcribe ${path}:`, result.error);
          useNoticesStore.getState().notify({
            title: i18n.t("settings.history.fileUnsupported", { name: entry.name }),
            key: `file:${path}`,
          });
        }
      } finally {
        removeReads(new Set([entry.id]));
      }
    }
  } finally {
    // Rows of the files a failure kept from being read must not stay behind.
    removeReads(new Set(entries.map((entry) => entry.id)));
  }
  return succeeded;
}

// Returns false when the dialog was cancelled.
export async function pickAndTranscribeFiles(): Promise<boolean> {
  // A dialog that cannot open throws to the caller, which tells the user.
  const choice: unknown = await dialog.open({
    multiple: true,
    directory: false,
    filters: [{ name: i18n.t("settings.history.mediaFiles"), extensions: mediaExtensions }],
  });
  if (choice === null) return false;
  const paths = typeof choice === "string" ? [choice] : choice;
  if (!isStringArray(paths)) {
    warnMalformed("file dialog answer", choice);
    return false;
  }
  if (paths.length === 0) return false;
  await transcribeFiles(paths);
  return true;
}
