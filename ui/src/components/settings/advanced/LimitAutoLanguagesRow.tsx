import { Plus } from "lucide-react";
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../../stores/settings";
import { languageDetectorSize, useLanguageDetector } from "../../models/useLanguageDetector";
import { SettingRow, ToggleSwitch, Tooltip } from "../../ui";

export function LimitAutoLanguagesRow() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const detector = useLanguageDetector();
  const missing = detector.downloaded === false;
  const on = ((settings?.language_detection ?? "when_needed") === "always" && !missing) || detector.downloading;
  const key = "settings.advanced.limitAutoLanguages";
  const title = t(`${key}.title`);

  const toggle = async (next: boolean) => {
    if (!next && detector.downloading) await detector.cancel();
    await updateSetting("language_detection", next ? "always" : "when_needed");
    if (next && missing) await detector.download();
  };

  return (
    <SettingRow grouped title={title} description={t(`${key}.description`)}>
      <span className="advanced-detector">
        {missing && (
          <Tooltip text={t(detector.downloading ? `${key}.downloadingTip` : `${key}.downloadTip`)}>
            <span className="advanced-detector__indicator" tabIndex={0} data-detector-indicator>
              {detector.downloading ? (
                <>
                  <span
                    className="advanced-detector__ring"
                    style={{ "--detector-percent": `${detector.percent}%` } as CSSProperties}
                    aria-hidden="true"
                  />
                  <span>{`${detector.percent}%`}</span>
                </>
              ) : (
                <>
                  <span>{languageDetectorSize}</span>
                  <span className="advanced-detector__plus" aria-hidden="true">
                    <Plus size={10} />
                  </span>
                </>
              )}
            </span>
          </Tooltip>
        )}
        <ToggleSwitch
          checked={on}
          onChange={(next) => void toggle(next)}
          disabled={isUpdating("language_detection")}
          accessibleName={title}
        />
      </span>
    </SettingRow>
  );
}
