// Replaces old-format models: downloads the ticked replacements, switches the model in use to
// its replacement, and deletes the old files.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { commands } from "../../bindings";
import type { RetiredModel } from "../../bindings";
import { formatModelSize } from "../../lib/catalog";
import { useModelStore } from "../../stores/models";
import { notify } from "../../stores/notices";
import { remainingTime } from "../onboarding/downloadTexts";
import { OnboardingFrame, ScreenMain } from "../onboarding/OnboardingFrame";
import { Button } from "../ui";
import {
  chosenPairs,
  downloadEstimate,
  inUseFirst,
  isInstalled,
  listPairs,
  primaryPair,
  rowState,
} from "./migrationPairs";
import type { Pair, PairStatus, Phase } from "./migrationPairs";
import { MigrationRow } from "./MigrationRow";
import "./migration.css";

export type MigrationScreenProps = {
  // The retired model in use.
  migrationModelId: string;
  onComplete: () => void;
  onChooseAnother: () => void;
};

// A failed deletion leaves the file on disk; the migration goes on all the same.
async function deleteRetiredModel(modelId: string): Promise<void> {
  try {
    const result = await commands.deleteRetiredModel(modelId);
    if (result.status !== "ok") console.warn("Failed to delete retired model", modelId, result.error);
  } catch (error) {
    console.warn("Failed to delete retired model", modelId, error);
  }
}

export function MigrationScreen({ migrationModelId, onComplete, onChooseAnother }: MigrationScreenProps) {
  const { t, i18n } = useTranslation();
  const isStoreLoaded = useModelStore((state) => state.initialized);
  const store = useModelStore(
    useShallow((state) => ({
      models: state.models,
      downloadingModels: state.downloadingModels,
      verifyingModels: state.verifyingModels,
      downloadProgress: state.downloadProgress,
    })),
  );
  const [retired, setRetired] = useState<RetiredModel[] | null>(null);
  const [phase, setPhase] = useState<Phase>("choose");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
  const [status, setStatus] = useState<Readonly<Record<string, PairStatus>>>({});
  // Pairs whose switch and deletion has begun; kept outside the render state so that a second
  // run of the effect in the same turn cannot start them twice.
  const handled = useRef(new Set<string>());
  const isFinished = useRef(false);
  const isLoadStarted = useRef(false);
  const outputs = useRef({ onComplete, onChooseAnother });
  outputs.current = { onComplete, onChooseAnother };

  const isMounted = useRef(false);
  useEffect(() => {
    isMounted.current = true;
    return () => {
      isMounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!isStoreLoaded || isLoadStarted.current) return;
    isLoadStarted.current = true;
    void (async () => {
      try {
        const list = await commands.getRetiredModels();
        if (!isMounted.current) return;
        setRetired(inUseFirst(list, migrationModelId));
        setChosen(new Set([migrationModelId]));
      } catch (error) {
        console.error("Failed to list retired models:", error);
        // A screen that has gone away (a preview over it) must not move the root.
        if (isMounted.current) outputs.current.onChooseAnother();
      }
    })();
  }, [isStoreLoaded, migrationModelId]);

  const pairs = useMemo(() => listPairs(retired ?? [], store.models), [retired, store.models]);
  const chosenList = useMemo(() => chosenPairs(pairs, chosen), [pairs, chosen]);
  const primary = primaryPair(chosenList, migrationModelId);
  const view = { phase, chosen, status };
  const rows = pairs.map((pair) => ({ pair, state: rowState(pair, view, store) }));
  const chosenRows = rows.filter((row) => chosen.has(row.pair.retired.id));
  const toDownload = chosenList.filter((pair) => !pair.replacement.is_downloaded);

  const setPairStatus = (id: string, next: PairStatus | undefined) =>
    setStatus((current) => {
      const copy = { ...current };
      if (next === undefined) delete copy[id];
      else copy[id] = next;
      return copy;
    });

  const download = (pair: Pair) => {
    const id = pair.retired.id;
    setPairStatus(id, "downloading");
    void useModelStore
      .getState()
      .downloadModel(pair.replacement.id)
      .then((ok) => {
        if (!ok) setPairStatus(id, "failed");
      });
  };

  const switchPair = useCallback(
    async (pair: Pair, isPrimary: boolean) => {
      const id = pair.retired.id;
      if (isPrimary && !(await useModelStore.getState().selectModel(pair.replacement.id))) {
        notify({ title: t("onboarding.errors.selectModel") });
        handled.current.delete(id);
        setPairStatus(id, "failed");
        return;
      }
      await deleteRetiredModel(id);
      setPairStatus(id, "done");
    },
    [t],
  );

  useEffect(() => {
    if (phase !== "migrating") return;
    for (const pair of chosenList) {
      const id = pair.retired.id;
      if (handled.current.has(id) || status[id] === "failed" || !isInstalled(store, pair.replacement.id)) continue;
      handled.current.add(id);
      void switchPair(pair, pair === primary);
    }
  }, [phase, chosenList, primary, status, store, switchPair]);

  useEffect(() => {
    if (phase !== "migrating" || isFinished.current) return;
    if (primary && status[primary.retired.id] !== "done") return;
    const isSettled = (pair: Pair) => status[pair.retired.id] === "done" || status[pair.retired.id] === "failed";
    if (!chosenList.every(isSettled)) return;
    isFinished.current = true;
    const unchosen = pairs.filter((pair) => !chosen.has(pair.retired.id));
    void (async () => {
      for (const pair of unchosen) await deleteRetiredModel(pair.retired.id);
      outputs.current.onComplete();
    })();
  }, [phase, primary, status, chosenList, pairs, chosen]);

  if (retired === null) return null;

  const start = () => {
    setPhase("migrating");
    for (const pair of toDownload) download(pair);
  };

  const retry = (pair: Pair) => {
    const id = pair.retired.id;
    handled.current.delete(id);
    setPairStatus(id, undefined);
    // An installed replacement is picked up by the switching again.
    if (!isInstalled(useModelStore.getState(), pair.replacement.id)) download(pair);
  };

  const toggle = (id: string) =>
    setChosen((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const chooseAnother = t("onboarding.migration.chooseAnother");
  const isNumber = (state: unknown): state is number => typeof state === "number";
  const isAnyRowNumber = chosenRows.some((row) => isNumber(row.state));
  const primaryStatus = primary ? status[primary.retired.id] : undefined;
  const hasPrimaryFailed = primaryStatus === "failed";

  let primaryButton = null;
  if (phase === "choose") {
    if (chosenList.length === 0) primaryButton = <Button onClick={onChooseAnother}>{chooseAnother}</Button>;
    else {
      const size = formatModelSize(toDownload.reduce((sum, pair) => sum + pair.replacement.size_mb, 0));
      primaryButton = (
        <Button onClick={start}>
          {toDownload.length > 0
            ? t("onboarding.migration.download", { size })
            : t("onboarding.migration.continue")}
        </Button>
      );
    }
  } else if (hasPrimaryFailed && !isAnyRowNumber) {
    primaryButton = <Button onClick={onChooseAnother}>{chooseAnother}</Button>;
  }

  let hint = null;
  if (phase === "migrating" && (isAnyRowNumber || !hasPrimaryFailed)) {
    const running = chosenRows.flatMap((row) =>
      isNumber(row.state) && row.state < 100 ? [{ pair: row.pair, percent: row.state }] : [],
    );
    const estimate = downloadEstimate(running, store);
    // The primary replacement is in place and being selected: nothing else is still coming in.
    const isSelecting =
      primary !== undefined &&
      running.length === 0 &&
      isInstalled(store, primary.replacement.id) &&
      primaryStatus !== "done";
    const time = remainingTime(estimate.seconds, i18n.language);
    hint = (
      <>
        <span className="noru-spinner" aria-hidden />
        {isSelecting && <span>{t("modelSelector.loading", { modelName: primary.replacement.name })}</span>}
        {time && <span>{t("onboarding.download.timeLeft", { time })}</span>}
        {estimate.bytesPerSec > 0 && (
          <span>{t("modelSelector.downloadSpeed", { speed: (estimate.bytesPerSec / 1_048_576).toFixed(1) })}</span>
        )}
      </>
    );
  }

  const left =
    phase === "choose" && chosenList.length > 0 ? (
      <button type="button" className="migration__link" onClick={onChooseAnother}>
        {chooseAnother}
      </button>
    ) : undefined;

  const hasCircles = pairs.length > 1;
  return (
    <OnboardingFrame left={left} hint={hint} primary={primaryButton}>
      <ScreenMain title={t("onboarding.migration.title")} subtitle={t("onboarding.migration.description")}>
        <div className="migration__list" data-migration={migrationModelId}>
          {rows.map(({ pair, state }) => (
            <MigrationRow
              key={pair.retired.id}
              pair={pair}
              state={state}
              hasCircle={hasCircles}
              isCheckable={hasCircles && phase === "choose"}
              isChosen={chosen.has(pair.retired.id)}
              onToggle={() => toggle(pair.retired.id)}
              onRetry={() => retry(pair)}
            />
          ))}
        </div>
      </ScreenMain>
    </OnboardingFrame>
  );
}
