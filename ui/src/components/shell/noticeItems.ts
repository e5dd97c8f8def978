// What the toasts, the panel and the footer summary show of the notices store.
import type { TFunction } from "i18next";
import type { Notice } from "../../bindings";
import { getNoticeText } from "../../i18n";
import type { PageNotice as LocalNotice } from "../../stores/notices";

export type NoticeItem = {
  key: string;
  level: "error" | "warning";
  title: string;
  explanation?: string;
  detail?: string;
  isToast: boolean;
  local?: LocalNotice;
  notice?: Notice;
};

type NoticeView = { notices: Notice[]; local: LocalNotice[]; toasts: string[]; panelOpen: boolean };

export function noticeItems(view: NoticeView, t: TFunction): NoticeItem[] {
  const items: NoticeItem[] = [];
  for (const local of view.local) {
    const isToast = view.toasts.includes(local.id);
    if (!isToast && !view.panelOpen) continue;
    items.push({
      key: `local:${local.id}`,
      level: local.level,
      title: local.title,
      detail: local.detail || undefined,
      isToast,
      local,
    });
  }
  for (const notice of view.notices) {
    const isToast = view.toasts.includes(notice.source);
    if (!isToast && !view.panelOpen) continue;
    const text = getNoticeText(notice.code);
    items.push({
      key: `core:${notice.source}:${notice.code}`,
      level: notice.level,
      title: text ? t(text.titleKey) : notice.code,
      explanation: text?.explanation?.(t),
      detail: notice.detail || undefined,
      isToast,
      notice,
    });
  }
  return items;
}

// The footer counts every core notice and the page notices that were raised with a key.
export function noticeSummary(
  view: NoticeView,
  t: TFunction,
): { text: string; hasError: boolean } | null {
  const levels = [
    ...view.notices.map((n) => n.level),
    ...view.local.filter((n) => n.kept).map((n) => n.level),
  ];
  if (levels.length === 0) return null;
  const errors = levels.filter((level) => level === "error").length;
  const warnings = levels.length - errors;
  const errorText = t(errors === 1 ? "notices.errorOne" : "notices.errorMany", { n: errors });
  const warningText = t(warnings === 1 ? "notices.warningOne" : "notices.warningMany", {
    n: warnings,
  });
  const text =
    errors > 0 && warnings > 0
      ? t("notices.errorsAndWarnings", { errors: errorText, warnings: warningText })
      : errors > 0
        ? errorText
        : warningText;
  return { text, hasError: errors > 0 };
}
