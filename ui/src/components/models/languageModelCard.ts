// What the language-model card shows for its model's download state: the first matching row
// decides the button.
import type { ModelInfo } from "../../bindings";
import type { ModelDownloadState } from "../../lib/catalog";

export type CardButton = "unavailable" | "downloading" | "checking" | "inUse" | "use" | "download";

export type CardView = {
  button: CardButton;
  ready: boolean;
  downloading: boolean;
  // Never 100 while the download runs: the last percent is the check that follows it.
  percent: number;
};

export function cardView(
  info: ModelInfo | undefined,
  state: ModelDownloadState,
  currentModel: string,
): CardView {
  const downloading = state.kind === "downloading";
  const percent = downloading ? Math.min(99, Math.floor(state.progress * 100)) : 0;
  const ready = state.kind === "ready";
  const button: CardButton = !info
    ? "unavailable"
    : downloading
      ? "downloading"
      : state.kind === "checking"
        ? "checking"
        : ready && info.id === currentModel
          ? "inUse"
          : ready
            ? "use"
            : "download";
  return { button, ready, downloading, percent };
}
