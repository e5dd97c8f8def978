// Stand-in until the file-reads store lands: only the members the main window shell uses.
import { create } from "zustand";
import { commands } from "../bindings";
import i18n from "../i18n";
import { useNoticesStore } from "./notices";

type FileRead = { id: number; name: string };
type FileReadsState = { reads: FileRead[] };

let nextId = 0;

export const useFileReadsStore = create<FileReadsState>()(() => ({ reads: [] }));

const fileName = (path: string) => path.split(/[\\/]/).pop() || path;

export async function transcribeFiles(paths: string[]): Promise<number> {
  const entries = paths.map((path) => ({ id: nextId++, name: fileName(path) }));
  const ids = new Set(entries.map((e) => e.id));
  useFileReadsStore.setState((s) => ({ reads: [...[...entries].reverse(), ...s.reads] }));
  let done = 0;
  try {
    for (const [i, path] of paths.entries()) {
      const result = await commands.transcribeFile(path);
      const id = entries[i].id;
      useFileReadsStore.setState((s) => ({ reads: s.reads.filter((r) => r.id !== id) }));
      if (result.status === "ok") {
        done += 1;
      } else {
        console.error(`Failed to transcribe ${path}:`, result.error);
        useNoticesStore.getState().notify({
          title: i18n.t("settings.history.fileUnsupported", { name: entries[i].name }),
          key: `file:${path}`,
        });
      }
    }
  } finally {
    useFileReadsStore.setState((s) => ({ reads: s.reads.filter((r) => !ids.has(r.id)) }));
  }
  return done;
}
