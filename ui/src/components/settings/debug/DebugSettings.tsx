// The Debug section: logging, previews and entry points for onboarding and the migration, the
// update-check switch and the fine-tuning values.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { LogLevel } from "../../../bindings";
import { os } from "../../../ipc";
import { onboardingSteps } from "../../../stores/onboarding";
import { useSettings } from "../../../stores/settings";
import { previewWhatsNew } from "../../whats-new";
import type { DebugActions, OnboardingStep } from "../../shell/SectionContent";
import { Button, Dropdown, SettingRow, SettingsGroup, SliderRow, ToggleRow } from "../../ui";
import { LiveLogs } from "./LiveLogs";
import { SoundThemeRow } from "./SoundThemeRow";
import "./debug.css";

const d = "settings.debug";

// The level names stay English in every language.
const logLevels: { value: LogLevel; label: string }[] = [
  { value: "error", label: "Error" },
  { value: "warn", label: "Warn" },
  { value: "info", label: "Info" },
  { value: "debug", label: "Debug" },
  { value: "trace", label: "Trace" },
];

type NumericKey =
  | "word_correction_threshold"
  | "paste_delay_ms"
  | "paste_delay_after_ms"
  | "hold_threshold_ms"
  | "extra_recording_buffer_ms"
  | "language_detection_window_secs";

type NumericRow = {
  setting: NumericKey;
  row: string;
  min: number;
  max: number;
  step: number;
  assumed: number;
  format: (value: number) => string;
};

const ms = (value: number) => `${value}ms`;

const numericRows: Record<"before" | "after", NumericRow[]> = {
  before: [
    {
      setting: "word_correction_threshold",
      row: "wordCorrectionThreshold",
      min: 0,
      max: 1,
      step: 0.01,
      assumed: 0.18,
      format: (value) => value.toFixed(2),
    },
    { setting: "paste_delay_ms", row: "pasteDelay", min: 10, max: 5000, step: 10, assumed: 60, format: ms },
    { setting: "paste_delay_after_ms", row: "pasteDelayAfter", min: 10, max: 5000, step: 10, assumed: 60, format: ms },
  ],
  after: [
    { setting: "hold_threshold_ms", row: "holdThreshold", min: 100, max: 1000, step: 50, assumed: 300, format: ms },
    { setting: "extra_recording_buffer_ms", row: "recordingBuffer", min: 0, max: 1500, step: 50, assumed: 0, format: ms },
    {
      setting: "language_detection_window_secs",
      row: "languageDetectionWindow",
      min: 2,
      max: 30,
      step: 1,
      assumed: 5,
      format: (value) => `${value}s`,
    },
  ],
};

// The core offers Reliable Paste on these two systems only.
const hasReliablePaste = (platform: string) => platform === "windows" || platform === "macos";

export function DebugSettings({ debug }: { debug: DebugActions }) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting, resetSetting, updateChecksLocked } = useSettings();
  const [preparingPreview, setPreparingPreview] = useState(false);

  const numeric = ({ setting, row, min, max, step, assumed, format }: NumericRow) => (
    <SliderRow
      key={setting}
      grouped
      label={t(`${d}.${row}.title`)}
      description={t(`${d}.${row}.description`)}
      min={min}
      max={max}
      step={step}
      value={settings?.[setting] ?? assumed}
      valueFormat={format}
      onChange={(value) => void updateSetting(setting, value)}
      onReset={() => void resetSetting(setting)}
      resetting={isUpdating(setting)}
    />
  );

  const toggle = (setting: "reliable_paste" | "always_on_microphone", row: string) => (
    <ToggleRow
      grouped
      label={t(`${d}.${row}.title`)}
      description={t(`${d}.${row}.description`)}
      checked={settings?.[setting] ?? false}
      updating={isUpdating(setting)}
      onChange={(enabled) => void updateSetting(setting, enabled)}
    />
  );

  const logLevel = settings?.log_level ?? "debug";
  const chooseLogLevel = (value: string) => {
    if (value !== logLevel) void updateSetting("log_level", value as LogLevel);
  };

  const preview = async () => {
    setPreparingPreview(true);
    try {
      await previewWhatsNew();
    } finally {
      setPreparingPreview(false);
    }
  };

  const locked = updateChecksLocked === true;
  const entry = (row: "onboardingRun" | "modelMigration", onClick: () => void) => (
    <SettingRow grouped title={t(`${d}.${row}.title`)} description={t(`${d}.${row}.description`)}>
      <Button variant="secondary" size="sm" onClick={onClick}>
        {t(`${d}.${row}.button`)}
      </Button>
    </SettingRow>
  );

  return (
    <div className="debug-settings">
      <SettingsGroup title={t(`${d}.title`)}>
        <SettingRow grouped title={t(`${d}.logLevel.title`)} description={t(`${d}.logLevel.description`)}>
          <Dropdown
            options={logLevels}
            selectedValue={logLevel}
            onSelect={chooseLogLevel}
            disabled={isLoading || isUpdating("log_level")}
          />
        </SettingRow>
        <SettingRow
          grouped
          title={t(`${d}.whatsNewPreview.title`)}
          description={t(`${d}.whatsNewPreview.description`)}
        >
          <Button variant="secondary" onClick={() => void preview()} disabled={preparingPreview}>
            {t(`${d}.whatsNewPreview.button`)}
          </Button>
        </SettingRow>
        <SettingRow
          grouped
          title={t(`${d}.onboardingPreview.title`)}
          description={t(`${d}.onboardingPreview.description`)}
        >
          <Dropdown
            options={onboardingSteps.map((step) => ({ value: step, label: t(`${d}.onboardingPreview.screens.${step}`) }))}
            selectedValue={null}
            placeholder={t(`${d}.onboardingPreview.choose`)}
            onSelect={(step) => debug.onPreviewStep(step as OnboardingStep)}
          />
        </SettingRow>
        {entry("onboardingRun", debug.onRunOnboarding)}
        {entry("modelMigration", debug.onRunMigration)}
        <ToggleRow
          grouped
          label={t(`${d}.updateChecks.label`)}
          description={locked ? t(`${d}.updateChecks.lockedDescription`) : t(`${d}.updateChecks.description`)}
          checked={locked ? false : (settings?.update_checks_enabled ?? true)}
          disabled={updateChecksLocked !== false}
          updating={isUpdating("update_checks_enabled")}
          onChange={(enabled) => void updateSetting("update_checks_enabled", enabled)}
        />
        <SoundThemeRow />
        {numericRows.before.map(numeric)}
        {hasReliablePaste(os.platform()) && toggle("reliable_paste", "reliablePaste")}
        {numericRows.after.map(numeric)}
        {toggle("always_on_microphone", "alwaysOnMicrophone")}
        <LiveLogs />
      </SettingsGroup>
    </div>
  );
}
