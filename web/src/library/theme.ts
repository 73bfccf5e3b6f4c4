// Light or dark theme of the page. In the desktop shell the program owns the theme: the
// page follows the system colour scheme, which the program sets for the whole app.
import darkStylesheetUrl from "virtual:vexaro-dark-theme";
import type { AppTheme } from "../ipc/commands";
import { isDesktopShell } from "./desktopShell";

const DARK_QUERY = "(prefers-color-scheme: dark)";
const DARK_STYLESHEET_ID = "vexaro-dark-theme";

type ThemeListener = (theme: AppTheme) => void;

let current: AppTheme = "light";
const listeners = new Set<ThemeListener>();

export function getTheme(): AppTheme {
  return current;
}

export function subscribeTheme(listener: ThemeListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Resolves once the dark stylesheet has loaded (or failed to).
function enableDarkStylesheet(): Promise<void> {
  const existing = document.getElementById(DARK_STYLESHEET_ID) as HTMLLinkElement | null;
  if (existing) {
    existing.disabled = false;
    return Promise.resolve();
  }
  const link = document.createElement("link");
  link.id = DARK_STYLESHEET_ID;
  link.rel = "stylesheet";
  link.href = darkStylesheetUrl;
  const loaded = new Promise<void>((resolve) => {
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => resolve(), { once: true });
  });
  document.head.appendChild(link);
  return loaded;
}

export function applyTheme(theme: AppTheme): Promise<void> {
  current = theme;
  document.documentElement.classList.toggle("dark", theme === "dark");
  for (const listener of [...listeners]) listener(theme);
  if (theme === "dark") return enableDarkStylesheet();
  const link = document.getElementById(DARK_STYLESHEET_ID) as HTMLLinkElement | null;
  if (link) link.disabled = true;
  return Promise.resolve();
}

// Applies the system's colour scheme; in the shell it keeps following it, so a theme the
// program sets for the whole application reaches the page.
export function initTheme(): Promise<void> {
  const query = window.matchMedia(DARK_QUERY);
  const systemTheme = (): AppTheme => (query.matches ? "dark" : "light");
  if (isDesktopShell()) query.addEventListener("change", () => void applyTheme(systemTheme()));
  return applyTheme(systemTheme());
}
