// Minimal form of the language-detector hook: whether the detector is on disk, and its download.
import { useCallback, useEffect, useState } from "react";
import { commands } from "../../bindings";
import { listen } from "../../ipc";
import { modelCatalog } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";

export interface LanguageDetector {
  downloaded: boolean | undefined;
  downloading: boolean;
  percent: number;
  download: () => Promise<void>;
  cancel: () => Promise<void>;
}

export function useLanguageDetector(): LanguageDetector {
  const detectorId = modelCatalog.languageDetectionModel.id;
  const [downloaded, setDownloaded] = useState<boolean | undefined>(undefined);
  const [downloading, setDownloading] = useState(false);
  const progress = useModelStore((s) => s.downloadProgress[detectorId]);

  const reread = useCallback(async () => {
    try {
      setDownloaded(await commands.isLanguageDetectorDownloaded());
    } catch (error) {
      console.error("Failed to check the language detector:", error);
    }
  }, []);

  useEffect(() => {
    void reread();
    let stop: (() => unknown) | undefined;
    let gone = false;
    void listen("model-download-complete", () => {
        setDownloading(false);
        void reread();
    }).then((unlisten) => {
      if (gone) void unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      void stop?.();
    };
  }, [reread]);

  const download = useCallback(async () => {
    setDownloading(true);
    try {
      const result = await commands.downloadLanguageDetector();
      if (result.status === "error") throw new Error(result.error);
    } catch (error) {
      console.error("Failed to download the language detector:", error);
      setDownloading(false);
      void reread();
    }
  }, [reread]);

  const cancel = useCallback(async () => {
    await useModelStore.getState().cancelDownload(detectorId);
    setDownloading(false);
  }, []);

  return { downloaded, downloading, percent: Math.round(progress?.percentage ?? 0), download, cancel };
}
