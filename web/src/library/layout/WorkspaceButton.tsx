// The active workspace's name; opens the workspace dialog.
import { Layers } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import { useEditorStore } from "../editorStore";

const ManageWorkspacesDialog = lazy(() => import("../workspace/ManageWorkspacesDialog"));

export function WorkspaceButton() {
  const name = useEditorStore((store) => store.activeWorkspaceName);
  const [opened, setOpened] = useState(0);
  const [visible, setVisible] = useState(false);
  return (
    <>
      <button
        type="button"
        className="workspace-button"
        title="Click to manage workspaces"
        onClick={() => {
          setOpened((n) => n + 1);
          setVisible(true);
        }}
      >
        <Layers size={16} />
        <span>{name || "Workspace"}</span>
      </button>
      {opened > 0 && (
        <Suspense fallback={null}>
          <ManageWorkspacesDialog key={opened} visible={visible} onClose={() => setVisible(false)} />
        </Suspense>
      )}
    </>
  );
}
