// The footer's model selector: the active model's state, the downloaded models to switch
// between, and the downloads under way.
import { ChevronUp } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../../bindings";
import { useModelStore } from "../../stores/models";
import { useSettings } from "../../stores/settings";
import { useHasActiveJobs } from "../../stores/transcriptionJobs";
import { DownloadProgressBars } from "./DownloadProgressBars";
import { modelLanguageLabel } from "./modelLanguageLabel";
import { useModelStatus, type ModelStatus } from "./useModelStatus";
import "./modelSelector.css";

type DotStatus = ModelStatus | "verifying" | "downloading";

const clampPercent = (value: number) => Math.min(100, Math.max(0, value));

export function ModelSelector() {
  const { t, i18n } = useTranslation();
  const { settings } = useSettings();
  const models = useModelStore((state) => state.models);
  const verifying = useModelStore((state) => state.verifyingModels);
  const progress = useModelStore((state) => state.downloadProgress);
  const jobsActive = useHasActiveJobs();
  const { status, errorText, open, setOpen, switchTo, displayedModel } = useModelStatus();
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open, setOpen]);

  const spoken = settings?.spoken_languages ?? [];
  const label = (model: ModelInfo) => modelLanguageLabel(model, spoken, i18n.language);
  const byId = (id: string) => models.find((model) => model.id === id);
  const displayed = byId(displayedModel);
  const entries = Object.values(progress);
  const dot: DotStatus = verifying.size > 0 ? "verifying" : entries.length > 0 ? "downloading" : status;

  const text = (() => {
    if (verifying.size === 1) {
      // A model outside the list (the language detector) has no label to show.
      const [id] = verifying;
      const model = byId(id);
      return model ? t("modelSelector.verifying", { modelName: label(model) }) : t("modelSelector.verifyingGeneric");
    }
    if (verifying.size > 1) return t("modelSelector.verifyingGeneric");
    if (entries.length === 1) {
      return t("modelSelector.downloading", { percentage: Math.round(clampPercent(entries[0].percentage)) });
    }
    if (entries.length > 1) return t("modelSelector.downloadingMultiple", { count: entries.length });
    switch (status) {
      case "ready":
        return displayed ? label(displayed) : t("modelSelector.modelReady");
      case "loading":
        return displayed
          ? t("modelSelector.loading", { modelName: label(displayed) })
          : t("modelSelector.loadingGeneric");
      case "error":
        return errorText ?? t("modelSelector.modelError");
      case "none":
        return t("modelSelector.noModelDownloadRequired");
      default:
        return displayed ? label(displayed) : t("modelSelector.modelUnloaded");
    }
  })();

  const pulses =
    dot === "loading" || dot === "downloading" || dot === "verifying" || (dot === "ready" && jobsActive);
  const downloaded = models.filter((model) => model.is_downloaded);

  const choose = (model: ModelInfo) => {
    if (!jobsActive) void switchTo(model.id);
  };
  const onRowKey = (event: KeyboardEvent, model: ModelInfo) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    choose(model);
  };

  return (
    <div className="model-selector" ref={root} data-model-selector>
      <button
        type="button"
        className="model-selector__button"
        title={`Model status: ${text}`}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span
          className={`model-selector__dot model-selector__dot--${dot}${pulses ? " model-selector__dot--pulse" : ""}`}
          data-status={dot}
        />
        <span className="model-selector__text" data-model-status-text>
          {text}
        </span>
        <ChevronUp
          size={12}
          className={`model-selector__chevron${open ? " model-selector__chevron--open" : ""}`}
          aria-hidden
        />
      </button>
      {open && (
        <div className="model-selector__list" role="listbox" data-model-list>
          {jobsActive && downloaded.length > 0 && (
            <p className="model-selector__locked">{t("modelSelector.lockedWhileTranscribing")}</p>
          )}
          {downloaded.length === 0 ? (
            <p className="model-selector__empty">{t("modelSelector.noModelsAvailable")}</p>
          ) : (
            downloaded.map((model) => {
              const active = model.id === displayedModel;
              return (
                <div
                  key={model.id}
                  role="option"
                  aria-selected={active}
                  aria-disabled={jobsActive || undefined}
                  tabIndex={jobsActive ? -1 : 0}
                  className={`model-selector__row${active ? " model-selector__row--active" : ""}${
                    jobsActive ? " model-selector__row--locked" : ""
                  }`}
                  data-model-row={model.id}
                  onClick={() => choose(model)}
                  onKeyDown={(event) => onRowKey(event, model)}
                >
                  <span className="model-selector__row-label">{label(model)}</span>
                  {active && <span className="model-selector__tag">{t("modelSelector.active")}</span>}
                </div>
              );
            })
          )}
        </div>
      )}
      <DownloadProgressBars entries={entries} />
    </div>
  );
}
