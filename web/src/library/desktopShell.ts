declare global {
  interface Window {
    __VEXARO_DESKTOP__?: unknown;
  }
}

// True inside the desktop launcher's main window (and the product pages it flags).
export function isDesktopShell(): boolean {
  return window.__VEXARO_DESKTOP__ === true;
}
