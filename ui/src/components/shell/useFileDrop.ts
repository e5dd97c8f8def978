// Files dropped on the main view go to History to be transcribed, in the order dropped.
import { useEffect, useState } from "react";
import { getCurrentWebview } from "../../ipc";
import { transcribeFiles } from "../../stores/fileReads";

export function useFileDrop(onDrop: () => void): boolean {
  const [isDragging, setDragging] = useState(false);
  useEffect(() => {
    let isMounted = true;
    let stop: (() => unknown) | undefined;
    void getCurrentWebview()
      .onDragDropEvent(({ payload }) => {
        if (!isMounted) return;
        if (payload.type === "enter") setDragging(payload.paths.length > 0);
        else if (payload.type === "leave") setDragging(false);
        else if (payload.type === "drop") {
          setDragging(false);
          if (payload.paths.length === 0) return;
          onDrop();
          transcribeFiles(payload.paths).catch((error: unknown) =>
            console.error("Failed to transcribe dropped files:", error),
          );
        }
      })
      .then((unlisten) => {
        if (isMounted) stop = unlisten;
        else unlisten();
      });
    return () => {
      isMounted = false;
      stop?.();
    };
  }, [onDrop]);
  return isDragging;
}
