// What the hosting program gives the page and what the page tells it back.
//
// The host sets `window.__VEXARO_QUICKLOOK__` before any script of the page runs, and may
// install a "quicklook" script-message handler. The previewer completes its panel on the
// first "booted", "ready" or "error"; the launcher's preview tabs install no handler, so
// there the page reports nothing and only shows.

/** The previewed file, as the page uses it. */
export interface PreviewedFile {
  /** Last path component; "file" when the host had no usable name. */
  fileName: string;
  /** Absolute address of the file (resolved against the page's own address). */
  fileUrl: string;
  /** Size in bytes; 0 when unknown. */
  fileSize: number;
  /** The file's path on disk, for display only. */
  filePath: string;
}

export type LogLevel = "log" | "warn" | "error";

export type PlayerMessage =
  | { type: "booted" }
  | { type: "ready" }
  | { type: "error"; message: string }
  | { type: "log"; level: LogLevel; message: string };

/** Messages longer than this are cut, as the previewer's console bridge cuts its own. */
export const MAX_MESSAGE_LENGTH = 2000;

interface MessageHandler {
  postMessage(body: unknown): unknown;
}

interface HostWindow {
  location: { href: string };
  __VEXARO_QUICKLOOK__?: unknown;
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** The last path component of a URL's path, percent-decoded; "" when there is none. */
function nameFromUrl(url: URL): string {
  const last = url.pathname.split("/").pop() ?? "";
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

/**
 * Reads the host's description of the previewed file. Returns null when there is none or
 * it names no address: the page then has nothing to show. Missing or mistyped other fields
 * get harmless defaults, since the two hosts write them differently.
 */
export function readPreviewedFile(win: HostWindow): PreviewedFile | null {
  const raw = win.__VEXARO_QUICKLOOK__;
  if (raw === null || typeof raw !== "object") return null;
  const info = raw as Record<string, unknown>;
  const address = text(info.fileUrl);
  if (!address) return null;
  let url: URL;
  try {
    url = new URL(address, win.location.href);
  } catch {
    return null;
  }
  const size = info.fileSize;
  return {
    fileName: text(info.fileName) || nameFromUrl(url) || "file",
    fileUrl: url.href,
    fileSize: typeof size === "number" && Number.isFinite(size) && size > 0 ? Math.floor(size) : 0,
    filePath: text(info.filePath) ?? "",
  };
}

export interface Host {
  post(message: PlayerMessage): void;
  log(level: LogLevel, message: string): void;
}

/** Posts to the "quicklook" handler when the host installed one; otherwise does nothing. */
export function connectHost(win: HostWindow): Host {
  const post = (message: PlayerMessage) => {
    const handler = win.webkit?.messageHandlers?.quicklook;
    if (!handler || typeof handler.postMessage !== "function") return;
    const body =
      "message" in message ? { ...message, message: message.message.slice(0, MAX_MESSAGE_LENGTH) } : { ...message };
    try {
      handler.postMessage(body);
    } catch {
      // A host that went away mid-preview: nothing is listening any more.
    }
  };
  return {
    post,
    log: (level, message) => post({ type: "log", level, message }),
  };
}
