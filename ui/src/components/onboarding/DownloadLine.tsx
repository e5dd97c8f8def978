// One line on the followed model's download, for the screens after the model step.
import { Check } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { hasCjkCharacters } from "../../i18n/languages";
import { formatLanguageList, useCatalogModels } from "../../lib/catalog";
import { useOnboardingStore } from "../../stores/onboarding";
import { classNames } from "../ui/classNames";
import { useOnboardingDownloadState } from "./downloadState";
import { downloadSizes, remainingTime } from "./downloadTexts";
import { ProgressRing } from "../ui";
import type { DownloadLineProps } from "./screens";

export function DownloadLine({ model, name }: DownloadLineProps) {
  const { t, i18n } = useTranslation();
  const languages = useOnboardingStore((s) => s.languages);
  const preview = useOnboardingStore((s) => s.preview);
  const catalog = useCatalogModels(languages);
  const info = model && catalog.infoFor(model);
  const state = useOnboardingDownloadState(model, info);
  // An installed model that this line never saw downloading needs no line.
  const sawActivity = useRef(false);
  if (state.kind === "downloading" || state.kind === "checking") sawActivity.current = true;

  if (preview || !model || state.kind === "none") return null;
  if (state.kind === "ready" && !sawActivity.current) return null;
  const label = name ?? formatLanguageList(languages.length > 0 ? languages : ["en"], i18n.language);

  let icon;
  let title;
  let detail: string | undefined;
  let tone: "quiet" | "warning" | "success" = "quiet";
  if (state.kind === "downloading") {
    const sizes = downloadSizes(state, info);
    const time = remainingTime(state.etaSeconds, i18n.language);
    icon = <ProgressRing fraction={state.progress} size={18} />;
    title = t("onboarding.download.downloading", { name: label });
    detail = time
      ? t("onboarding.download.progressLeft", { ...sizes, time })
      : t("onboarding.download.progress", sizes);
  } else if (state.kind === "checking") {
    icon = <ProgressRing fraction={1} size={18} />;
    title = t("onboarding.download.checkingName", { name: label });
    detail = t("onboarding.download.checkingDetail");
  } else if (state.kind === "failed") {
    icon = <span className="download-line__badge">!</span>;
    title = t("onboarding.download.stopped", { name: label });
    detail = t("onboarding.download.retryDetail");
    tone = "warning";
  } else {
    icon = <Check size={16} aria-hidden />;
    title = t("onboarding.download.ready", { name: label });
    tone = "success";
  }
  return (
    <div className={classNames("download-line", `download-line--${tone}`)} data-download-line={state.kind}>
      <span className="download-line__icon">{icon}</span>
      <span className="download-line__texts">
        <span className={classNames("download-line__title", hasCjkCharacters(label) && "font-cjk-subset")} role="status">
          {title}
        </span>
        {detail && <span className="download-line__detail">{detail}</span>}
      </span>
    </div>
  );
}
