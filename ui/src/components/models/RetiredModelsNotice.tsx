// Old-format models still on disk, with one button that deletes them all.
import { AlertTriangle, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import type { RetiredModel } from "../../bindings";
import { formatModelSize } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { notify } from "../../stores/notices";
import { Button } from "../ui";

export function RetiredModelsNotice() {
  const { t } = useTranslation();
  const currentModel = useModelStore((state) => state.currentModel);
  const [retired, setRetired] = useState<RetiredModel[]>([]);
  const [deleting, setDeleting] = useState(false);

  const load = useCallback(async (isStale: () => boolean = () => false) => {
    try {
      const list = await commands.getRetiredModels();
      if (!isStale() && Array.isArray(list)) setRetired(list);
    } catch (error) {
      console.error("Failed to list retired models:", error);
    }
  }, []);

  useEffect(() => {
    let stale = false;
    void load(() => stale);
    return () => {
      stale = true;
    };
  }, [load]);

  // The model in use is the migration's business, not this notice's.
  const listed = retired.filter((model) => model.id !== currentModel);
  if (listed.length === 0) return null;
  const size = formatModelSize(listed.reduce((sum, model) => sum + model.size_mb, 0));

  const deleteAll = async () => {
    setDeleting(true);
    let deleted = 0;
    for (const model of listed) {
      try {
        const result = await commands.deleteRetiredModel(model.id);
        if (result.status === "ok") deleted += 1;
        else console.warn(`Failed to delete retired model ${model.id}:`, result.error);
      } catch (error) {
        console.warn(`Failed to delete retired model ${model.id}:`, error);
      }
    }
    await load();
    setDeleting(false);
    if (deleted < listed.length) notify({ title: t("settings.models.retiredNotice.deleteFailed") });
  };

  return (
    <div className="models-retired" role="alert" data-retired-notice>
      <AlertTriangle className="models-retired__icon" size={18} aria-hidden />
      <div className="models-retired__text">
        <div className="models-retired__title">{t("settings.models.retiredNotice.title")}</div>
        <div className="models-retired__description">
          {t("settings.models.retiredNotice.description", { size })}
        </div>
      </div>
      <Button variant="warning" size="sm" disabled={deleting} onClick={() => void deleteAll()}>
        {deleting ? <span className="noru-spinner" aria-hidden /> : <Trash2 size={14} aria-hidden />}
        {t("settings.models.retiredNotice.delete")}
      </Button>
    </div>
  );
}
