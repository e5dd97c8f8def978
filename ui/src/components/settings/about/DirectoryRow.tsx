// A folder of the program: its path, asked once per mount, and a button that opens it.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, SettingRow } from "../../ui";
import { loadFolderPath, openFolder, type Folder, type FolderPath } from "./folders";

export function DirectoryRow({ folder }: { folder: Folder }) {
  const { t } = useTranslation();
  const [answer, setAnswer] = useState<FolderPath | null>(null);

  useEffect(() => {
    let isMounted = true;
    void loadFolderPath(folder).then((loaded) => {
      if (isMounted) setAnswer(loaded);
    });
    return () => {
      isMounted = false;
    };
  }, [folder]);

  const failure = answer && "error" in answer && (
    <p className="about-folder__error" role="alert">
      {t("errors.loadDirectory", { error: answer.error })}
    </p>
  );

  if (folder.replacesRow && !answer) {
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
      {!answer && <span className="about-folder__bar" aria-busy="true" data-folder-loading />}
      {failure}
      {answer && "path" in answer && (
        <div className="about-folder">
          <span className="about-folder__path">{answer.path}</span>
          <Button variant="secondary" size="sm" onClick={() => void openFolder(folder)} disabled={answer.path === ""}>
            {t("common.open")}
          </Button>
        </div>
      )}
    </SettingRow>
  );
}
