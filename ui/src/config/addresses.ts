// The project's outside addresses, set when the UI is built (VITE_NORU_* variables); the
// defaults are placeholders of a reserved domain, so nothing real is reached by accident.
const env = import.meta.env;

export const addresses = {
  email: env.VITE_NORU_EMAIL ?? "hello@noru.invalid",
  issues: env.VITE_NORU_ISSUES_URL ?? "https://noru.invalid/issues",
  donate: env.VITE_NORU_DONATE_URL ?? "https://noru.invalid/donate",
  source: env.VITE_NORU_SOURCE_URL ?? "https://noru.invalid/source",
  latestRelease: env.VITE_NORU_LATEST_RELEASE_URL ?? "https://noru.invalid/releases/latest",
} as const;
