// Tells a portable installation where to get the new version, since it cannot update itself.
import { useId } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { addresses } from "../../config/addresses";
import { opener } from "../../ipc";
import { Button } from "../ui";

type Props = { link: string; onClose: () => void };

export function PortableUpdateDialog({ link, onClose }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  const hasInstaller = link !== addresses.latestRelease;

  const openLink = () => {
    opener.openUrl(link).catch((error) => console.error("Failed to open the update page:", error));
    onClose();
  };

  return createPortal(
    <div className="portable-update">
      <div className="portable-update__panel" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="portable-update__title">
          {t("footer.portableUpdateTitle")}
        </h2>
        <p className="portable-update__message">
          {t(hasInstaller ? "footer.portableUpdateMessage" : "footer.portableUpdateBrowseMessage")}
        </p>
        <div className="portable-update__buttons">
          <Button variant="secondary" size="sm" onClick={onClose}>
            {t("common.close")}
          </Button>
          <Button size="sm" onClick={openLink}>
            {t(hasInstaller ? "footer.portableUpdateButton" : "footer.portableUpdateBrowseButton")}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
