import { useTranslation } from "react-i18next";
import { capturePromptKey } from "./keyCaps";

// What to press next while a new shortcut is being recorded.
export function CapturePrompt({ partial, className }: { partial: string; className?: string }) {
  const { t } = useTranslation();
  const key = capturePromptKey(partial);
  return (
    <span className={className} data-capture-prompt={key === "onboarding.demo.addKey" ? "addKey" : "pressKeys"}>
      {t(key)}
    </span>
  );
}
