// The framework's updater and restart, as the main window's page uses them: a check that
// answers an update or nothing, the update's download-and-install with its progress
// events, and a restart into the installed version.
import { confirmUnsaved } from "./commands";
import { invoke, listen } from "./core";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// The update as the program describes it; `rid` names it in later commands.
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export interface Update extends UpdateRecord {
  // Downloads the package, checks its signature and installs it; rejects with the
  // program's error text, having replaced nothing.
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

let nextDownload = 1;

async function downloadAndInstall(rid: number, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  if (!onEvent) {
    await invoke<null>("plugin:updater|download_and_install", { rid });
    return;
  }
  // The program sends this download's events to this page only, under a name of its own.
  const event = `updater://download/${nextDownload++}`;
  const unlisten = await listen<DownloadEvent>(event, (message) => onEvent(message.payload));
  try {
    await invoke<null>("plugin:updater|download_and_install", { rid, onEvent: event });
  } finally {
    unlisten();
  }
}

// The newest version in the update feed when it is newer than this program, else null.
export async function checkForUpdate(): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>("plugin:updater|check");
  if (!record) return null;
  return { ...record, downloadAndInstall: (onEvent) => downloadAndInstall(record.rid, onEvent) };
}

export interface DownloadProgress {
  total: number; // the announced length, 0 when none was announced
  downloaded: number;
  progress: number | null; // 0…1, null while the total is unknown
}

export const NO_DOWNLOAD_PROGRESS: DownloadProgress = { total: 0, downloaded: 0, progress: null };

// The progress after one download event. A server that sends more than it announced
// never shows more than 100 %.
export function nextDownloadProgress(state: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case "Started":
      return { ...state, total: event.data.contentLength ?? 0 };
    case "Progress": {
      const downloaded = state.downloaded + event.data.chunkLength;
      return { ...state, downloaded, progress: state.total > 0 ? Math.min(1, downloaded / state.total) : null };
    }
    case "Finished":
      return { ...state, progress: 1 };
  }
}

// Restarts into the installed version once the user has agreed to lose unsaved work in
// open tabs (the question names the action "Restarting"). False when the user kept it.
export async function restartApp(): Promise<boolean> {
  if (!(await confirmUnsaved("Restarting"))) return false;
  await invoke<null>("plugin:process|restart");
  return true;
}
