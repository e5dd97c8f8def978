// Stand-in until the theme helpers land: the three the page start uses.
import { commands, type Theme } from "../bindings";

type ThemeChoice = Theme;
const themes: ThemeChoice[] = ["system", "light", "dark"];

export function applyTheme(theme: ThemeChoice): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  try {
    localStorage.setItem("noru.theme", theme);
  } catch {
    // Storage may be unavailable; the theme still applies to this page.
  }
}

export function readStoredTheme(): ThemeChoice {
  try {
    const stored = localStorage.getItem("noru.theme");
    return themes.find((t) => t === stored) ?? "light";
  } catch {
    return "light";
  }
}

export async function syncThemeFromSettings(): Promise<void> {
  try {
    const result = await commands.getAppSettings();
    if (result.status === "ok") applyTheme(result.data.theme ?? "light");
  } catch (error) {
    console.warn("Failed to sync theme from settings:", error);
  }
}
