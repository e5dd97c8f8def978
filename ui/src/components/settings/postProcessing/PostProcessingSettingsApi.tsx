import { CircleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { PostProcessApiFormat } from "../../../bindings";
import { useSettings } from "../../../stores/settings";
import { Dropdown, SettingRow } from "../../ui";
import { ApiKeyField } from "./ApiKeyField";
import { BaseUrlField } from "./BaseUrlField";
import { ModelSelect } from "./ModelSelect";
import { isAppleIntelligenceAvailable } from "./postProcessingCommands";
import {
  appleIntelligenceId,
  customProviderId,
  fetchesOnSelect,
  modelOptions,
  selectedProvider,
} from "./postProcessingState";
import { ProviderSelect } from "./ProviderSelect";

const apiFormats: PostProcessApiFormat[] = ["openai", "anthropic"];

export function PostProcessingSettingsApi() {
  const { t } = useTranslation();
  const {
    settings,
    isUpdating,
    postProcessModelOptions,
    getSetting,
    setPostProcessProvider,
    updatePostProcessApiFormat,
    updatePostProcessBaseUrl,
    updatePostProcessApiKey,
    updatePostProcessModel,
    fetchPostProcessModels,
  } = useSettings();
  const [unavailable, setUnavailable] = useState(false);
  const current = selectedProvider(settings);
  const { id } = current;
  const isCustom = id === customProviderId;
  const fetching = isUpdating(`post_process_models_fetch:${id}`);

  const chooseProvider = async (next: string) => {
    setUnavailable(false);
    if (next === id) return;
    if (next === appleIntelligenceId && (await isAppleIntelligenceAvailable()) === false) {
      setUnavailable(true);
    }
    await setPostProcessProvider(next);
    // Read after the reload, so the check sees what the core now holds.
    const latest = {
      post_process_providers: getSetting("post_process_providers"),
      post_process_api_keys: getSetting("post_process_api_keys"),
    };
    if (fetchesOnSelect(next, latest)) await fetchPostProcessModels(next);
  };

  return (
    <>
      <SettingRow
        title={t("settings.postProcessing.api.provider.title")}
        description={t("settings.postProcessing.api.provider.description")}
        grouped
        grow
      >
        <ProviderSelect
          providers={settings?.post_process_providers ?? []}
          selectedId={id}
          onSelect={(next) => void chooseProvider(next)}
        />
      </SettingRow>
      {id === appleIntelligenceId ? (
        unavailable && (
          <div className="post-processing__unavailable" role="alert">
            <CircleAlert size={16} aria-hidden="true" />
            <span>{t("settings.postProcessing.api.appleIntelligence.unavailable")}</span>
          </div>
        )
      ) : (
        <>
          {isCustom && (
            <>
              <SettingRow
                title={t("settings.postProcessing.api.apiFormat.title")}
                description={t("settings.postProcessing.api.apiFormat.description")}
                grouped
              >
                <Dropdown
                  options={apiFormats.map((format) => ({
                    value: format,
                    label: t(`settings.postProcessing.api.apiFormat.options.${format}`),
                  }))}
                  selectedValue={current.apiFormat}
                  disabled={isUpdating(`post_process_api_format:${id}`)}
                  onSelect={(format) => {
                    if (format !== current.apiFormat) {
                      void updatePostProcessApiFormat(id, format as PostProcessApiFormat);
                    }
                  }}
                />
              </SettingRow>
              <SettingRow
                title={t("settings.postProcessing.api.baseUrl.title")}
                description={t("settings.postProcessing.api.baseUrl.description")}
                grouped
              >
                <BaseUrlField
                  key={id}
                  baseUrl={current.baseUrl}
                  apiFormat={current.apiFormat}
                  disabled={isUpdating(`post_process_base_url:${id}`)}
                  onCommit={(url) => void updatePostProcessBaseUrl(id, url)}
                />
              </SettingRow>
            </>
          )}
          <SettingRow
            title={t("settings.postProcessing.api.apiKey.title")}
            description={t("settings.postProcessing.api.apiKey.description")}
            grouped
          >
            <ApiKeyField
              key={id}
              apiKey={current.apiKey}
              disabled={isUpdating(`post_process_api_key:${id}`)}
              onCommit={(key) => void updatePostProcessApiKey(id, key)}
            />
          </SettingRow>
          <SettingRow
            title={t("settings.postProcessing.api.model.title")}
            description={t(
              isCustom
                ? "settings.postProcessing.api.model.descriptionCustom"
                : "settings.postProcessing.api.model.descriptionDefault",
            )}
            grouped
            layout="stacked"
          >
            <ModelSelect
              options={modelOptions(postProcessModelOptions[id] ?? [], current.model)}
              value={current.model.trim()}
              loading={fetching}
              disabled={isUpdating(`post_process_model:${id}`)}
              onChange={(model) => void updatePostProcessModel(id, model)}
              onRefresh={() => void fetchPostProcessModels(id)}
            />
          </SettingRow>
        </>
      )}
    </>
  );
}
