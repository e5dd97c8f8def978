// The column of sections at the start side of the main view.
import { Cog, Cpu, FlaskConical, History, Info, Sparkles, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { AppSettings } from "../../bindings";
import logo from "../../assets/noru-logo.png";
import { shownSections, type SectionId } from "./sections";

function LogoMark({ size }: { size: number }) {
  return (
    <img src={logo} alt="" width={size} height={size} draggable={false} className="logo-mark" />
  );
}

const icons: Record<Exclude<SectionId, "general">, LucideIcon> = {
  history: History,
  models: Cpu,
  advanced: Cog,
  postprocessing: Sparkles,
  debug: FlaskConical,
  about: Info,
};

type SidebarProps = {
  settings: AppSettings | null;
  active: SectionId;
  onSelect: (id: SectionId) => void;
};

export function Sidebar({ settings, active, onSelect }: SidebarProps) {
  const { t } = useTranslation();
  return (
    <nav className="sidebar">
      <div className="sidebar__brand">
        <div className="sidebar__logo-tile">
          <img src={logo} alt="" draggable={false} />
        </div>
        <div className="sidebar__brand-text">
          <span className="sidebar__name">Noru</span>
          <span className="sidebar__tagline">{t("sidebar.brandTagline")}</span>
        </div>
      </div>
      <div className="sidebar__sections">
        {shownSections(settings).map((section) => {
          const label = t(section.labelKey);
          const Icon = section.id === "general" ? null : icons[section.id];
          return (
            <button
              key={section.id}
              type="button"
              className="sidebar__section"
              aria-current={section.id === active ? "page" : undefined}
              data-section={section.id}
              title={label}
              onClick={() => onSelect(section.id)}
            >
              {Icon ? <Icon size={18} aria-hidden="true" /> : <LogoMark size={18} />}
              <span className="sidebar__label">{label}</span>
            </button>
          );
        })}
      </div>
      <div className="sidebar__engine">
        <span className="sidebar__engine-dot" aria-hidden="true" />
        <span className="sidebar__engine-text">{t("sidebar.engineReady")}</span>
        <span className="sidebar__engine-tag">{t("sidebar.engineLocal")}</span>
      </div>
    </nav>
  );
}
