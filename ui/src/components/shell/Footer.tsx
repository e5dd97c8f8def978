// The strip under the whole window: model and jobs at the start; updates, version and notices
// at the end.
import { ModelSelector } from "../model-selector";
import { UpdateChecker } from "../update-checker";
import { AppVersion } from "./AppVersion";
import { JobStatus } from "./JobStatus";
import { NoticeSummary } from "./NoticeSummary";

export function Footer({ onOpenHistory }: { onOpenHistory: () => void }) {
  return (
    <footer className="footer">
      <div className="footer__start">
        <ModelSelector />
        <JobStatus onOpen={onOpenHistory} />
      </div>
      <div className="footer__end">
        <UpdateChecker />
        <AppVersion />
        <NoticeSummary />
      </div>
    </footer>
  );
}
