// Account settings: the profile (name, website, bio, picture), the e-mail address, a
// password-reset e-mail, linked sign-in accounts and external publish tokens.
import { Button } from "primereact/button";
import { Dialog } from "primereact/dialog";
import { InputText } from "primereact/inputtext";
import { InputTextarea } from "primereact/inputtextarea";
import { useCallback, useEffect, useState } from "react";
import { apiClient } from "../apiClient";
import { useEditorStore } from "../editorStore";
import { TextForm } from "../layout/TextForm";
import { apiGet, apiPost, segment } from "../platformApi";

interface LinkedAccount {
  provider: string;
  email?: string | null;
}

interface PublishToken {
  id: string;
  name: string;
  createdAt?: string;
}

const field = (value: unknown) => (typeof value === "string" ? value : "");

export default function AccountSettingsDialog({ visible, onClose }: { visible: boolean; onClose: () => void }) {
  const user = useEditorStore((store) => store.user);
  const notify = useEditorStore((store) => store.notify);
  const [name, setName] = useState(field(user?.name));
  const [website, setWebsite] = useState(field(user?.website));
  const [bio, setBio] = useState(field(user?.bio));
  const [email, setEmail] = useState("");
  const [linked, setLinked] = useState<LinkedAccount[]>([]);
  const [tokens, setTokens] = useState<PublishToken[]>([]);
  const [tokenName, setTokenName] = useState("");
  const [newToken, setNewToken] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const fail = useCallback((error: unknown) => notify("error", "Account settings", (error as Error).message), [notify]);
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
  const refreshUser = () => useEditorStore.getState().getUser();

  const loadTokens = useCallback(async () => {
    const list = await apiGet<PublishToken[]>("/users/publishTokens");
    setTokens(Array.isArray(list) ? list : []);
  }, []);

  useEffect(() => {
    apiGet<LinkedAccount[]>("/users/linkedAccounts").then((list) => setLinked(Array.isArray(list) ? list : []), fail);
    loadTokens().catch(fail);
  }, [fail, loadTokens]);

  const uploadPicture = (file: File) =>
    run(async () => {
      const form = new FormData();
      form.append("picture", file);
      const { data } = await apiClient.post("/users/profilePicture", form);
      if (data?.success !== true) throw new Error(field(data?.message) || "The picture could not be saved.");
      await refreshUser();
    });

  return (
    <Dialog
      header="Account settings"
      visible={visible}
      onHide={onClose}
      style={{ width: "min(640px, calc(100vw - 24px))" }}
      draggable={false}
      resizable={false}
      className="account-settings-dialog"
    >
      <section aria-label="Profile">
        <h3>Profile</h3>
        <form
          className="stacked-form"
          onSubmit={(event) => {
            event.preventDefault();
            void run(async () => {
              await apiPost("/users/updateProfile", { name: name.trim(), website: website.trim(), bio: bio.trim() });
              await refreshUser();
              notify("success", "Profile saved", "Your profile was updated.");
            });
          }}
        >
          <label className="field">
            <span>Name</span>
            <InputText value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field">
            <span>Website</span>
            <InputText value={website} type="url" onChange={(e) => setWebsite(e.target.value)} />
          </label>
          <label className="field">
            <span>Bio</span>
            <InputTextarea value={bio} rows={3} onChange={(e) => setBio(e.target.value)} />
          </label>
          <label className="field">
            <span>Picture</span>
            <input
              type="file"
              accept="image/png,image/jpeg,image/webp"
              disabled={busy}
              onChange={(e) => {
                const file = e.target.files?.[0];
                if (file) void uploadPicture(file);
              }}
            />
          </label>
          <Button type="submit" label="Save profile" size="small" disabled={busy} />
        </form>
      </section>
      <section aria-label="Email">
        <h3>Email</h3>
        <p className="dialog-note">Current address: {field(user?.email)}</p>
        <TextForm
          value={email}
          onChange={setEmail}
          type="email"
          label="New email address"
          placeholder="New email address"
          submitLabel="Change email"
          busy={busy}
          onSubmit={(address) =>
            void run(async () => {
              await apiPost("/users/changeEmail", { email: address });
              setEmail("");
              notify("success", "Check your inbox", `We sent a confirmation link to ${address}.`);
            })
          }
        />
      </section>
      <section aria-label="Password">
        <h3>Password</h3>
        <Button
          label="Send password reset email"
          size="small"
          outlined
          disabled={busy}
          onClick={() =>
            void run(async () => {
              await apiPost("/users/sendPasswordReset");
              notify("success", "Check your inbox", "We sent you a link to reset your password.");
            })
          }
        />
      </section>
      <section aria-label="Linked accounts">
        <h3>Linked accounts</h3>
        {linked.length === 0 ? (
          <p className="dialog-note">No linked sign-in accounts.</p>
        ) : (
          <ul className="member-list">
            {linked.map((account) => (
              <li key={account.provider}>
                <span>
                  {account.provider}
                  {account.email ? ` (${account.email})` : ""}
                </span>
                <Button
                  label="Unlink"
                  size="small"
                  text
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      await apiPost(`/users/unlinkAccount/${segment(account.provider)}`);
                      setLinked((list) => list.filter((a) => a.provider !== account.provider));
                    })
                  }
                />
              </li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label="Publish tokens">
        <h3>Publish tokens</h3>
        {newToken && (
          <p className="new-token">
            Copy this token now; it is not shown again: <code data-secret="">{newToken}</code>
          </p>
        )}
        <ul className="member-list">
          {tokens.map((token) => (
            <li key={token.id}>
              <span>{token.name}</span>
              <Button
                label="Revoke"
                size="small"
                text
                severity="danger"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    await apiPost(`/users/publishTokens/revoke/${segment(token.id)}`);
                    await loadTokens();
                  })
                }
              />
            </li>
          ))}
        </ul>
        <TextForm
          value={tokenName}
          onChange={setTokenName}
          label="Token name"
          placeholder="Token name"
          submitLabel="Create token"
          busy={busy}
          onSubmit={(label) =>
            void run(async () => {
              const created = await apiPost<{ token?: string }>("/users/publishTokens", { name: label });
              setTokenName("");
              setNewToken(typeof created?.token === "string" ? created.token : null);
              await loadTokens();
            })
          }
        />
      </section>
    </Dialog>
  );
}
