// Reloads the open tabs when the account's workspace differs from the one seen last.
import { useEffect } from "react";
import { confirmUnsaved, reloadAllTabs } from "../ipc/commands";
import { useEditorStore } from "../library/editorStore";
import { LAST_WORKSPACE_KEY } from "./constants";

export function useWorkspaceSwitchReload(signedIn: boolean): void {
  const workspaceId = useEditorStore((store) => store.workspaceId);
  useEffect(() => {
    if (!signedIn || !workspaceId) return;
    const previous = window.localStorage.getItem(LAST_WORKSPACE_KEY);
    // Stored before asking: a Cancel is not asked again for the same workspace.
    window.localStorage.setItem(LAST_WORKSPACE_KEY, workspaceId);
    if (previous === null || previous === workspaceId) return;
    confirmUnsaved("Reloading the open tabs")
      .then((goOn) => (goOn ? reloadAllTabs() : null))
      .catch(() => undefined);
  }, [signedIn, workspaceId]);
}
