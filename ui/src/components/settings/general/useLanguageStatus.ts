import { useEffect, useRef, useState } from "react";
import { commands, type LanguageStatus } from "../../../bindings";
import { listen } from "../../../ipc";

// The core's language status for a model; only the newest request's answer counts.
export function useLanguageStatus(modelId: string, inputs: readonly unknown[]): LanguageStatus | null {
  const [status, setStatus] = useState<LanguageStatus | null>(null);
  const latest = useRef(0);
  const [downloads, setDownloads] = useState(0);

  useEffect(() => {
    let stop: (() => unknown) | undefined;
    let gone = false;
    void listen("model-download-complete", () => setDownloads((n) => n + 1)).then((unlisten) => {
      if (gone) void unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      void stop?.();
    };
  }, []);

  const inputKey = JSON.stringify(inputs);
  useEffect(() => {
    const request = ++latest.current;
    commands.getLanguageStatus(modelId).then(
      (answer) => {
        if (request === latest.current) setStatus(answer);
      },
      (error: unknown) => console.error("Failed to get language status:", error),
    );
  }, [modelId, inputKey, downloads]);

  useEffect(() => {
    setStatus(null);
  }, [modelId]);

  return status;
}
