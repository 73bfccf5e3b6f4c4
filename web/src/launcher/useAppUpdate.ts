// The update offer on Home: asks once per launcher whether a newer version exists (the
// store when the program came from it, else the program's own updater), installs it on
// request with its download progress, and restarts into it.
import { useCallback, useEffect, useRef, useState } from "react";
import { checkMicrosoftStoreUpdate, getDistributionChannel, openMicrosoftStore } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import {
  checkForUpdate,
  type DownloadProgress,
  NO_DOWNLOAD_PROGRESS,
  nextDownloadProgress,
  restartApp,
  type Update,
} from "../ipc/updater";

export type UpdateStage = "idle" | "available" | "downloading" | "ready" | "failed";

export const STORE_CHANNEL = "microsoft-store";

export interface AppUpdateState {
  stage: UpdateStage;
  version: string | null;
  progress: number | null; // 0…1; null while the total size is unannounced
  error: string | null;
  store: boolean;
  install: () => void;
  restart: () => void;
  dismiss: () => void;
}

export function useAppUpdate(): AppUpdateState {
  const [stage, setStage] = useState<UpdateStage>("idle");
  const [version, setVersion] = useState<string | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [store, setStore] = useState(false);
  const update = useRef<Update | null>(null);
  const onStore = useRef(false);
  // Answers that arrive after the launcher went are dropped.
  const live = useRef(true);
  const restarting = useRef(false);

  useEffect(() => {
    live.current = true;
    let current = true;
    const check = async () => {
      try {
        if ((await getDistributionChannel()) === STORE_CHANNEL) {
          if (!current) return;
          onStore.current = true;
          setStore(true);
          const offered = await checkMicrosoftStoreUpdate();
          if (!current || !offered) return;
          setVersion(offered.version);
          setStage("available");
          return;
        }
        const found = await checkForUpdate();
        if (!current || !found) return;
        update.current = found;
        setVersion(found.version);
        setStage("available");
      } catch (failure) {
        console.error("[updater] check failed", failure);
      }
    };
    void check();
    return () => {
      current = false;
      live.current = false;
    };
  }, []);

  const install = useCallback(() => {
    if (onStore.current) {
      setError(null);
      openMicrosoftStore().then(
        () => {
          if (live.current) setStage("available");
        },
        (failure) => {
          if (!live.current) return;
          setError(errorText(failure));
          setStage("failed");
        },
      );
      return;
    }
    const offered = update.current;
    if (!offered) return;
    setStage("downloading");
    setProgress(null);
    setError(null);
    let download: DownloadProgress = NO_DOWNLOAD_PROGRESS;
    offered
      .downloadAndInstall((event) => {
        download = nextDownloadProgress(download, event);
        if (live.current) setProgress(download.progress);
      })
      .then(
        () => {
          if (live.current) setStage("ready");
        },
        (failure) => {
          if (!live.current) return;
          setError(errorText(failure));
          setStage("failed");
        },
      );
  }, []);

  const restart = useCallback(() => {
    // One question at a time, however often the button is pressed.
    if (restarting.current) return;
    restarting.current = true;
    restartApp()
      .catch((failure) => console.error("[updater] restart failed", failure))
      .finally(() => {
        restarting.current = false;
      });
  }, []);

  const dismiss = useCallback(() => {
    setStage("idle");
    setError(null);
  }, []);

  return { stage, version, progress, error, store, install, restart, dismiss };
}
