// Sizes the program and the strip share, and the platform the page runs on.

// The program places tab webviews this far below the top of the window.
export const TAB_STRIP_HEIGHT = 44;
// Room for macOS's own window buttons at the left end of the strip.
export const MAC_TRAFFIC_LIGHT_INSET = 84;
export const DEFAULT_INSET = 8;

const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;
export const IS_MAC = userAgent.includes("Macintosh");
export const IS_WINDOWS = userAgent.includes("Windows");

export function stripInset(isMac: boolean, fullscreen: boolean): number {
  return isMac && !fullscreen ? MAC_TRAFFIC_LIGHT_INSET : DEFAULT_INSET;
}
