// A folder of the program: its path, asked once per mount, and a button that opens it.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type CommandResult } from "../../../bindings";
import { Button, SettingRow } from "../../ui";

type Folder = {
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

type PathState = { state: "loading" } | { state: "ready"; path: string } | { state: "failed"; error: string };

function failureText(error: unknown, fallback: string): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error && error.message !== "") return error.message;
  return fallback;
}

export function DirectoryRow({ folder }: { folder: Folder }) {
  const { t } = useTranslation();
  const [path, setPath] = useState<PathState>({ state: "loading" });

  useEffect(() => {
    let isMounted = true;
    folder
      .load()
      .then((result) => {
        if (!isMounted) return;
        if (result.status === "ok" && typeof result.data === "string") {
          setPath({ state: "ready", path: result.data });
        } else {
          const error = result.status === "error" ? result.error : undefined;
          setPath({ state: "failed", error: failureText(error, folder.loadFailure) });
        }
      })
      .catch((error: unknown) => {
        if (isMounted) setPath({ state: "failed", error: failureText(error, folder.loadFailure) });
      });
    return () => {
      isMounted = false;
    };
  }, [folder]);

  const open = async () => {
    try {
      await folder.open();
    } catch (error) {
      console.error(folder.openFailure, error);
    }
  };

  const failure = path.state === "failed" && (
    <p className="about-folder__error" role="alert">
      {t("errors.loadDirectory", { error: path.error })}
    </p>
  );

  if (folder.replacesRow && path.state === "loading") {
    return (
      <div className="about-folder__skeleton" aria-busy="true" data-folder-loading>
        <span className="about-folder__bar about-folder__bar--short" />
        <span className="about-folder__bar" />
      </div>
    );
  }
  if (folder.replacesRow && failure) return <div className="about-folder__replaced">{failure}</div>;

  return (
    <SettingRow grouped layout="stacked" title={t(folder.titleKey)} description={t(folder.descriptionKey)}>
      {path.state === "loading" && (
        <span className="about-folder__bar" aria-busy="true" data-folder-loading />
      )}
      {failure}
      {path.state === "ready" && (
        <div className="about-folder">
          <span className="about-folder__path">{path.path}</span>
          <Button variant="secondary" size="sm" onClick={() => void open()} disabled={path.path === ""}>
            {t("common.open")}
          </Button>
        </div>
      )}
    </SettingRow>
  );
}
