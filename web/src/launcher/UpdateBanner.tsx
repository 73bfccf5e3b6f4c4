// The update notice at the top of Home: one sentence per stage, the stage's action and a
// dismiss button (none while the download runs).
import { Download, RefreshCw } from "lucide-react";
import { Button } from "primereact/button";
import { NoticeBar } from "./NoticeBar";
import type { AppUpdateState } from "./useAppUpdate";

// The whole percentage shown for `progress`, or null while the total is unknown.
export function progressPercent(progress: number | null): number | null {
  return progress === null ? null : Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

export function updateSentence(update: Pick<AppUpdateState, "stage" | "version" | "progress" | "error" | "store">) {
  const version = update.version ?? "";
  const error = update.error ?? "";
  switch (update.stage) {
    case "available":
      return update.store
        ? `Vexaro ${version} is available in the Microsoft Store.`
        : `Vexaro ${version} is available.`;
    case "downloading": {
      const percent = progressPercent(update.progress);
      return percent === null ? "Downloading the update…" : `Downloading the update… ${percent}%`;
    }
    case "ready":
      return `Vexaro ${version} is ready. Restart to finish, and close any tabs with unsaved work first.`;
    case "failed":
      return update.store
        ? `The Microsoft Store could not be opened. ${error}`
        : `The update could not be installed. ${error}`;
    case "idle":
      return "";
  }
}

function UpdateAction({ update }: { update: AppUpdateState }) {
  switch (update.stage) {
    case "available":
      return (
        <Button type="button" size="small" label={update.store ? "Open Store" : "Update"} onClick={update.install} />
      );
    case "ready":
      return <Button type="button" size="small" label="Restart now" onClick={update.restart} />;
    case "failed":
      return <Button type="button" size="small" severity="secondary" label="Try again" onClick={update.install} />;
    default:
      return null;
  }
}

export function UpdateBanner({ update }: { update: AppUpdateState }) {
  if (update.stage === "idle") return null;
  const Icon = update.stage === "ready" ? RefreshCw : Download;
  return (
    <NoticeBar
      className="update-banner"
      icon={<Icon size={16} aria-hidden="true" />}
      action={<UpdateAction update={update} />}
      onDismiss={update.stage === "downloading" ? undefined : update.dismiss}
    >
      {updateSentence(update)}
    </NoticeBar>
  );
}
