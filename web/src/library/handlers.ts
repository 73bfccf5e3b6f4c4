// Module-level settings of the shared pages that the desktop shell installs at start.
import type { AppTheme } from "../ipc/commands";

type Handler = () => void;
type ThemeHandler = (theme: AppTheme) => void;

let websiteBaseUrl = "";
let youtubeEmbedOrigin = "";
let signOutHandler: Handler | null = null;
let upgradeHandler: Handler | null = null;
let themeChangeHandler: ThemeHandler | null = null;

const withoutTrailingSlashes = (url: string) => url.replace(/\/+$/, "");

export function setWebsiteBaseUrl(url: string): void {
  websiteBaseUrl = withoutTrailingSlashes(url);
}

export function getWebsiteBaseUrl(): string {
  return websiteBaseUrl;
}

// A site path ("/…") on the website; anything else is returned as it is.
export function resolveSitePath(path: string): string {
  return path.startsWith("/") ? websiteBaseUrl + path : path;
}

export function setYoutubeEmbedOrigin(origin: string): void {
  youtubeEmbedOrigin = withoutTrailingSlashes(origin);
}

export function currentYoutubeEmbedOrigin(): string {
  return youtubeEmbedOrigin;
}

export function setSignOutHandler(handler: Handler | null): void {
  signOutHandler = handler;
}

export function getSignOutHandler(): Handler | null {
  return signOutHandler;
}

export function setUpgradeHandler(handler: Handler | null): void {
  upgradeHandler = handler;
}

export function getUpgradeHandler(): Handler | null {
  return upgradeHandler;
}

export function setThemeChangeHandler(handler: ThemeHandler | null): void {
  themeChangeHandler = handler;
}

export function getThemeChangeHandler(): ThemeHandler | null {
  return themeChangeHandler;
}
