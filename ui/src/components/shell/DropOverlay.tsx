// Shown while files are dragged over the window.
import { useTranslation } from "react-i18next";
import logo from "../../assets/noru-logo.png";

export function DropOverlay() {
  const { t } = useTranslation();
  return (
    <div className="drop-overlay" data-drop-overlay="">
      <div className="drop-overlay__box">
        <img src={logo} alt="" width={44} height={47} draggable={false} />
        <div className="drop-overlay__title">{t("settings.history.dropTitle")}</div>
        <div className="drop-overlay__description">{t("settings.history.dropDescription")}</div>
      </div>
    </div>
  );
}
