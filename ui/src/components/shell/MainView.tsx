// The main view: sidebar, the active section, the footer and the drop overlay.
import { useCallback, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { getLanguageDirection } from "../../i18n/languages";
import { useSettings } from "../../stores/settings";
import { WhatsNew } from "../whats-new";
import { DropOverlay } from "./DropOverlay";
import { ErrorGuard } from "./ErrorGuard";
import { Footer } from "./Footer";
import { SectionContent, type DebugActions } from "./SectionContent";
import { Sidebar } from "./Sidebar";
import type { SectionId } from "./sections";
import { useFileDrop } from "./useFileDrop";

type MainViewProps = {
  active: SectionId;
  onSelect: (id: SectionId) => void;
  debug: DebugActions;
};

export function MainView({ active, onSelect, debug }: MainViewProps) {
  const { i18n } = useTranslation();
  const { settings, isLoading } = useSettings();
  const scroller = useRef<HTMLDivElement>(null);
  const openHistory = useCallback(() => onSelect("history"), [onSelect]);
  const isDragging = useFileDrop(openHistory);

  // Each section starts at its top, before it is first painted.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [active]);

  return (
    <div
      className="main-view"
      dir={getLanguageDirection(i18n.language)}
      data-main-view={isLoading ? undefined : ""}
    >
      <ErrorGuard context="What's New">
        <WhatsNew />
      </ErrorGuard>
      <div className="main-view__row">
        <Sidebar settings={settings} active={active} onSelect={onSelect} />
        <div className="main-view__content" ref={scroller}>
          <div
            className={`main-view__column${active === "models" ? " main-view__column--full" : ""}`}
          >
            <SectionContent
              active={active}
              onChangeLanguages={() => onSelect("general")}
              debug={debug}
            />
          </div>
        </div>
      </div>
      <Footer onOpenHistory={openHistory} />
      {isDragging && <DropOverlay />}
    </div>
  );
}
