// Reloads the open tabs when the account's workspace differs from the one seen last.
import { useEffect } from "react";
import { confirmUnsaved, reloadAllTabs } from "../ipc/commands";
import { useEditorStore } from "../library/editorStore";
import { LAST_WORKSPACE_KEY } from "./constants";

// The reload under way, by workspace id, and the ids whose question was answered with
// Cancel during this page's life (asked again only when the page starts again).
let pending: { id: string; done: Promise<void> } | null = null;
const cancelledThisPage = new Set<string>();

// Asks, when the workspace changed, whether to reload the open tabs, and reloads them.
// The new workspace is recorded only once the tabs have reloaded, so a reload that was
// cancelled or cut short (the page reloading meanwhile) is asked for again. Resolves when
// the question and the reload are over; callers asking for the same id share them.
export function reloadTabsForWorkspace(id: string): Promise<void> {
  if (pending?.id === id) return pending.done;
  const previous = window.localStorage.getItem(LAST_WORKSPACE_KEY);
  if (previous === id || cancelledThisPage.has(id)) return Promise.resolve();
  if (previous === null) {
    // The first workspace seen after installation.
    window.localStorage.setItem(LAST_WORKSPACE_KEY, id);
    return Promise.resolve();
  }
  const done = confirmUnsaved("Reloading the open tabs")
    .then(async (goOn) => {
      if (!goOn) {
        cancelledThisPage.add(id);
        return;
      }
      await reloadAllTabs();
      window.localStorage.setItem(LAST_WORKSPACE_KEY, id);
    })
    .catch(() => undefined)
    .finally(() => {
      if (pending?.id === id) pending = null;
    });
  pending = { id, done };
  return done;
}

export function useWorkspaceSwitchReload(signedIn: boolean): void {
  const workspaceId = useEditorStore((store) => store.workspaceId);
  useEffect(() => {
    if (!signedIn || !workspaceId) return;
    void reloadTabsForWorkspace(workspaceId);
  }, [signedIn, workspaceId]);
}

// Tests only.
export function resetWorkspaceReloadForTests(): void {
  pending = null;
  cancelledThisPage.clear();
}
