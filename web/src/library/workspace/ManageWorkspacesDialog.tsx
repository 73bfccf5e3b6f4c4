// "Manage Workspaces": the person's workspaces, switching between them, and for the
// selected one its name, members and their roles.
import { Button } from "primereact/button";
import { Dialog } from "primereact/dialog";
import { Dropdown } from "primereact/dropdown";
import { useCallback, useEffect, useState } from "react";
import { reloadTabsForWorkspace } from "../../desktop/useWorkspaceSwitchReload";
import { useEditorStore } from "../editorStore";
import { BELOW_TAB_STRIP_MASK } from "../layout/dialogMask";
import { TextForm } from "../layout/TextForm";
import { apiGet, apiPost, segment } from "../platformApi";

export interface Workspace {
  id: string;
  name: string;
  role?: string;
}

export interface WorkspaceMember {
  email: string;
  name?: string | null;
  role: string;
}

export const WORKSPACE_ROLES = ["admin", "editor", "viewer"] as const;
const ROLE_OPTIONS = WORKSPACE_ROLES.map((role) => ({ label: role[0].toUpperCase() + role.slice(1), value: role }));

// The page starts again after a switch (the shared pages read the workspace at start).
export const reloadPage = { run: () => window.location.reload() };

export default function ManageWorkspacesDialog({ visible, onClose }: { visible: boolean; onClose: () => void }) {
  const activeId = useEditorStore((store) => store.workspaceId);
  const notify = useEditorStore((store) => store.notify);
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [members, setMembers] = useState<WorkspaceMember[]>([]);
  const [newName, setNewName] = useState("");
  const [rename, setRename] = useState("");
  const [inviteEmail, setInviteEmail] = useState("");
  const [inviteRole, setInviteRole] = useState<string>("editor");
  const [busy, setBusy] = useState(false);
  // Why the list could not be loaded, while it could not; each try again counts up.
  const [listError, setListError] = useState<string | null>(null);
  const [listAttempt, setListAttempt] = useState(0);

  const fail = useCallback((error: unknown) => notify("error", "Workspace", (error as Error).message), [notify]);

  const loadList = useCallback(async () => {
    const list = await apiGet<Workspace[]>("/workspace/list");
    setWorkspaces(Array.isArray(list) ? list : []);
  }, []);

  useEffect(() => {
    let live = true;
    setListError(null);
    loadList().catch((error: unknown) => {
      if (live) setListError(error instanceof Error ? error.message : String(error));
    });
    return () => {
      live = false;
    };
  }, [loadList, listAttempt]);

  const current = workspaces?.find((w) => w.id === selected) ?? null;
  useEffect(() => {
    setRename(current?.name ?? "");
    setMembers([]);
    if (!current) return;
    let live = true;
    apiGet<WorkspaceMember[]>(`/workspace/members/${segment(current.id)}`).then(
      (list) => live && setMembers(Array.isArray(list) ? list : []),
      (error: unknown) => live && fail(error),
    );
    return () => {
      live = false;
    };
  }, [current?.id, current?.name, fail]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch (error) {
      fail(error);
    } finally {
      setBusy(false);
    }
  };

  const switchTo = (id: string) =>
    run(async () => {
      await apiPost(`/workspace/switch/${segment(id)}`);
      const { getUser } = useEditorStore.getState();
      await getUser();
      await loadList();
      // The open tabs follow the workspace before the page starts again; the new
      // workspace is recorded only once they have reloaded.
      const switched = useEditorStore.getState().workspaceId;
      if (switched) await reloadTabsForWorkspace(switched);
      reloadPage.run();
    });

  return (
    <Dialog
      header="Manage Workspaces"
      visible={visible}
      onHide={onClose}
      maskStyle={BELOW_TAB_STRIP_MASK}
      style={{ width: "min(640px, calc(100vw - 24px))" }}
      draggable={false}
      resizable={false}
      className="workspaces-dialog"
    >
      {workspaces === null && listError !== null ? (
        <div className="workspace-load-error" role="alert">
          <p>
            The workspaces could not be loaded: {listError}
          </p>
          <Button label="Try again" size="small" outlined onClick={() => setListAttempt((n) => n + 1)} />
        </div>
      ) : workspaces === null ? (
        <p>Loading workspaces…</p>
      ) : (
        <ul className="workspace-list">
          {workspaces.map((w) => (
            <li key={w.id} className={w.id === selected ? "selected" : undefined}>
              <button type="button" className="workspace-name" onClick={() => setSelected(w.id)}>
                {w.name}
              </button>
              {w.id === activeId ? (
                <span className="workspace-active">Active</span>
              ) : (
                <Button label="Switch" size="small" text disabled={busy} onClick={() => void switchTo(w.id)} />
              )}
            </li>
          ))}
        </ul>
      )}
      <TextForm
        value={newName}
        onChange={setNewName}
        label="New workspace name"
        placeholder="New workspace name"
        submitLabel="Create"
        busy={busy}
        onSubmit={(name) =>
          void run(async () => {
            await apiPost("/workspace/create", { name });
            setNewName("");
            await loadList();
          })
        }
      />
      {current && (
        <section className="workspace-details" aria-label={`Workspace ${current.name}`}>
          <TextForm
            value={rename}
            onChange={setRename}
            label="Workspace name"
            submitLabel="Rename"
            busy={busy}
            onSubmit={(name) =>
              void run(async () => {
                await apiPost(`/workspace/update/${segment(current.id)}`, { name });
                await loadList();
              })
            }
            afterSubmit={
              <Button
                type="button"
                label="Delete"
                size="small"
                severity="danger"
                outlined
                disabled={busy || current.id === activeId}
                onClick={() =>
                  void run(async () => {
                    await apiPost(`/workspace/delete/${segment(current.id)}`);
                    setSelected(null);
                    await loadList();
                  })
                }
              />
            }
          />
          <h3>Members</h3>
          <ul className="member-list">
            {members.map((m) => (
              <li key={m.email}>
                <span>{m.name || m.email}</span>
                {m.role === "owner" ? (
                  <span className="member-role">Owner</span>
                ) : (
                  <Dropdown
                    value={m.role}
                    options={ROLE_OPTIONS}
                    aria-label={`Role of ${m.email}`}
                    disabled={busy}
                    onChange={(e) =>
                      void run(async () => {
                        await apiPost(`/workspace/role/${segment(current.id)}`, { email: m.email, role: e.value });
                        setMembers((list) => list.map((x) => (x.email === m.email ? { ...x, role: e.value } : x)));
                      })
                    }
                  />
                )}
              </li>
            ))}
          </ul>
          <TextForm
            value={inviteEmail}
            onChange={setInviteEmail}
            type="email"
            label="Email to invite"
            placeholder="Email to invite"
            submitLabel="Invite"
            busy={busy}
            beforeSubmit={<Dropdown value={inviteRole} options={ROLE_OPTIONS} aria-label="Role" onChange={(e) => setInviteRole(e.value)} />}
            onSubmit={(email) =>
              void run(async () => {
                await apiPost(`/workspace/invite/${segment(current.id)}`, { email, role: inviteRole });
                setInviteEmail("");
                notify("success", "Invitation sent", `We sent an invitation to ${email}.`);
              })
            }
          />
        </section>
      )}
    </Dialog>
  );
}
