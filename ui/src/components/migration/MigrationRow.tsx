// One retired model and its replacement; a checkbox while the user may still pick pairs.
import { Check } from "lucide-react";
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { formatModelSize } from "../../lib/catalog";
import { Button, ProgressRing } from "../ui";
import type { Pair, RowState } from "./migrationPairs";

export type MigrationRowProps = {
  pair: Pair;
  state: RowState;
  // More than one pair is listed: the check circle is drawn.
  hasCircle: boolean;
  // The phase is still `choose`: a click, Space or Enter toggles the pair.
  isCheckable: boolean;
  isChosen: boolean;
  onToggle: () => void;
  onRetry: () => void;
};

export function MigrationRow({ pair, state, hasCircle, isCheckable, isChosen, onToggle, onRetry }: MigrationRowProps) {
  const { t } = useTranslation();
  const { retired, replacement } = pair;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== " " && event.key !== "Enter") return;
    event.preventDefault();
    onToggle();
  };
  const checkbox = isCheckable
    ? { role: "checkbox", "aria-checked": isChosen, tabIndex: 0, onClick: onToggle, onKeyDown }
    : {};

  let end;
  if (state === "failed") {
    end = (
      <>
        <span className="migration-row__failed">{t("onboarding.migration.failed")}</span>
        <Button variant="outline" size="sm" onClick={onRetry}>
          {t("onboarding.migration.retry")}
        </Button>
      </>
    );
  } else if (state === "ready" || (isChosen && replacement.is_downloaded)) {
    end = (
      <span className="migration-row__ready">
        <Check size={16} aria-hidden />
        {t("modelSelector.modelReady")}
      </span>
    );
  } else if (typeof state === "number") {
    end = (
      <span className="migration-row__progress">
        {`${Math.round(state)}%`}
        <ProgressRing fraction={state / 100} />
      </span>
    );
  } else {
    end = <span className="migration-row__size">{formatModelSize(replacement.size_mb)}</span>;
  }

  return (
    <div className="migration-row" data-migration-row={retired.id} {...checkbox}>
      {hasCircle && (
        <span
          className={`migration-row__circle${isChosen ? " migration-row__circle--on" : ""}${
            isCheckable ? "" : " migration-row__circle--dim"
          }`}
          aria-hidden
        >
          {isChosen && <Check size={12} strokeWidth={3} />}
        </span>
      )}
      <span className="migration-row__names">
        <span className="migration-row__name">{replacement.name}</span>
        <span className="migration-row__replaces">
          {t("onboarding.migration.replaces", { name: retired.name })}
          <span className="migration-row__tag">{t("onboarding.migration.oldFormat")}</span>
        </span>
      </span>
      <span className="migration-row__end">{end}</span>
    </div>
  );
}
