// The program's data and log folders: their paths and opening them, through the core.
import { commands, type CommandResult } from "../../../bindings";

export type Folder = {
  titleKey: string;
  descriptionKey: string;
  load: () => Promise<CommandResult<string, string>>;
  open: () => Promise<CommandResult<null, string>>;
  loadFailure: string;
  openFailure: string;
  // The data folder's row gives way entirely to its placeholder or error; the log folder's
  // row keeps its title and shows them inside.
  replacesRow: boolean;
};

export const folders = {
  appData: {
    titleKey: "settings.about.appDataDirectory.title",
    descriptionKey: "settings.about.appDataDirectory.description",
    load: commands.getAppDirPath,
    open: commands.openAppDataDir,
    loadFailure: "Failed to load app directory",
    openFailure: "Failed to open app data directory:",
    replacesRow: true,
  },
  log: {
    titleKey: "settings.debug.logDirectory.title",
    descriptionKey: "settings.debug.logDirectory.description",
    load: commands.getLogDirPath,
    open: commands.openLogDir,
    loadFailure: "Failed to load log directory",
    openFailure: "Failed to open log directory:",
    replacesRow: false,
  },
} satisfies Record<string, Folder>;

export type FolderPath = { path: string } | { error: string };

function failureText(error: unknown, fallback: string): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error && error.message !== "") return error.message;
  return fallback;
}

// Never rejects: a failure becomes the text the row shows.
export async function loadFolderPath(folder: Folder): Promise<FolderPath> {
  try {
    const result = await folder.load();
    if (result.status === "ok" && typeof result.data === "string") return { path: result.data };
    return { error: failureText(result.status === "error" ? result.error : undefined, folder.loadFailure) };
  } catch (error) {
    return { error: failureText(error, folder.loadFailure) };
  }
}

// The core's refusal is not shown; only a failure of the call itself is logged.
export async function openFolder(folder: Folder): Promise<void> {
  try {
    await folder.open();
  } catch (error) {
    console.error(folder.openFailure, error);
  }
}
