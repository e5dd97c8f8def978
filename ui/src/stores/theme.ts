// The colour theme, kept in local storage so that both pages draw it before the settings load.
import { commands } from "../bindings";
import type { Theme } from "../bindings";
import { isRecord, warnMalformed } from "./guards";

// In the order the theme selector lists them.
export const themes: readonly Theme[] = ["system", "light", "dark"];

const storageKey = "noru.theme";

function isTheme(value: unknown): value is Theme {
  return themes.includes(value as Theme);
}

// "system" leaves the styles to the system's colour scheme.
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  try {
    localStorage.setItem(storageKey, theme);
  } catch {
    // Storage may be unavailable; the theme still applies to this page.
  }
}

export function readStoredTheme(): Theme {
  try {
    const stored = localStorage.getItem(storageKey);
    if (isTheme(stored)) return stored;
  } catch {
    // Unreadable storage reads as the default.
  }
  return "light";
}

export async function syncThemeFromSettings(): Promise<void> {
  try {
    const result = await commands.getAppSettings();
    if (result.status !== "ok") return;
    const theme = isRecord(result.data) ? (result.data.theme ?? "light") : undefined;
    if (!isTheme(theme)) {
      // Only the theme: the rest of the answer holds API keys.
      warnMalformed("theme setting", theme);
      return;
    }
    applyTheme(theme);
  } catch (error) {
    console.warn("Failed to sync theme from settings:", error);
  }
}
