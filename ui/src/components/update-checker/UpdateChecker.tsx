// The update status in the footer: a label, a button when there is something to do, and the
// download bar while an update comes in.
import { useTranslation } from "react-i18next";
import { PortableUpdateDialog } from "./PortableUpdateDialog";
import { isPressable, showsBar, statusLabel } from "./updateStatus";
import { useUpdateChecker } from "./useUpdateChecker";
import "./updateChecker.css";

export function UpdateChecker() {
  const { t } = useTranslation();
  const status = useUpdateChecker();
  const label = statusLabel(status);
  const text =
    label.key === "footer.downloading" ? t(label.key, { progress: label.progress }) : t(label.key);

  return (
    <span className="update-status" data-update-status="">
      {isPressable(status) ? (
        <button
          type="button"
          className={`update-status__label update-status__button${
            status.updateAvailable ? " update-status__button--available" : ""
          }`}
          onClick={status.press}
        >
          {text}
        </button>
      ) : (
        <span className="update-status__label">{text}</span>
      )}
      {showsBar(status) && (
        <span className="update-status__bar" aria-hidden="true">
          <span className="update-status__fill" style={{ width: `${status.progress}%` }} />
        </span>
      )}
      {status.portableOpen && (
        <PortableUpdateDialog link={status.link} onClose={status.closePortable} />
      )}
    </span>
  );
}
