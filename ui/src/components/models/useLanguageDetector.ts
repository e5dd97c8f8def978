// Whether the language detector is on disk, its download, and the operations that start and
// stop it.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import { listen } from "../../ipc";
import { formatModelSize, languageDetectorFile } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";

export const LANGUAGE_DETECTOR_ID = "language-detector";

export const languageDetectorSize = formatModelSize(languageDetectorFile.size / 1_048_576);

export type LanguageDetector = {
  // Unknown until the core has answered.
  downloaded: boolean | undefined;
  downloading: boolean;
  percent: number;
  download: () => Promise<void>;
  cancel: () => Promise<void>;
};

export function useLanguageDetector(): LanguageDetector {
  const [downloaded, setDownloaded] = useState<boolean | undefined>(undefined);
  const [ownDownload, setOwnDownload] = useState(false);
  const progress = useModelStore((s) => s.downloadProgress[LANGUAGE_DETECTOR_ID]);
  const cancelDownload = useModelStore((s) => s.cancelDownload);
  const mounted = useRef(true);

  const check = useCallback(async () => {
    try {
      const answer = await commands.isLanguageDetectorDownloaded();
      if (mounted.current && typeof answer === "boolean") setDownloaded(answer);
    } catch (error) {
      console.error("Failed to check the language detector:", error);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void check();
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen("model-download-complete", () => void check())
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => console.error("Failed to listen to model-download-complete:", error));
    return () => {
      gone = true;
      mounted.current = false;
      unlisten?.();
    };
  }, [check]);

  // A failure reaches the user through the models store's "Download failed" notice.
  const download = useCallback(async () => {
    setOwnDownload(true);
    try {
      const result = await commands.downloadLanguageDetector();
      if (result.status === "error") console.error("Failed to download the language detector:", result.error);
    } catch (error) {
      console.error("Failed to download the language detector:", error);
    } finally {
      if (mounted.current) setOwnDownload(false);
    }
    await check();
  }, [check]);

  const cancel = useCallback(async () => {
    setOwnDownload(false);
    await cancelDownload(LANGUAGE_DETECTOR_ID);
  }, [cancelDownload]);

  const percent = progress ? Math.min(100, Math.max(0, Math.round(progress.percentage))) : 0;
  return { downloaded, downloading: ownDownload || progress !== undefined, percent, download, cancel };
}
