// The account avatar and its menu.
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { SUPPORT_EMAIL } from "../../settings";
import { openInBrowser } from "../../ipc/commands";
import { useEditorStore } from "../editorStore";
import { getSignOutHandler, getThemeChangeHandler, getUpgradeHandler } from "../handlers";
import { readStoredOidcUser } from "../oidcUser";
import { getTheme, subscribeTheme } from "../theme";

const AccountSettingsDialog = lazy(() => import("../account/AccountSettingsDialog"));

export type PlanBadge = "Free" | "Pro" | "Enterprise";

export function planBadge(planType: string | null | undefined): PlanBadge {
  switch ((planType ?? "").trim().toLowerCase()) {
    case "pro":
      return "Pro";
    case "enterprise":
      return "Enterprise";
    default:
      return "Free";
  }
}

export const SUPPORT_MAILTO = `mailto:${SUPPORT_EMAIL}?subject=Support%20request`;

function initials(name: string | null | undefined, email: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length) return words.slice(0, 2).map((w) => w[0]!.toUpperCase()).join("");
  return (email ?? "?").slice(0, 1).toUpperCase();
}

const useTheme = () => useSyncExternalStore(subscribeTheme, getTheme);

export function AccountMenu({ wide }: { wide: boolean }) {
  const user = useEditorStore((store) => store.user);
  const planType = useEditorStore((store) => store.workspaceSubscriptionPlanType);
  const theme = useTheme();
  const [open, setOpen] = useState(false);
  const [settingsOpened, setSettingsOpened] = useState(0);
  const [settingsVisible, setSettingsVisible] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const stored = readStoredOidcUser();
  if (!user && !(stored && stored.access_token && stored.expired !== true)) {
    // Nobody to show: the library's sign-up and login buttons, which the shell leaves inert.
    return (
      <div className="account-guest">
        <button type="button" className="header-text-button">
          Sign up
        </button>
        <button type="button" className="header-text-button primary">
          Login
        </button>
      </div>
    );
  }

  const profile = (stored?.profile ?? {}) as Record<string, unknown>;
  const name = user?.name ?? (typeof profile.name === "string" ? profile.name : null);
  const email = user?.email ?? (typeof profile.email === "string" ? profile.email : null);
  const picture = typeof user?.profilePicture === "string" && user.profilePicture ? user.profilePicture : null;
  const badge = planBadge(planType);
  const paid = badge !== "Free";
  const themeHandler = getThemeChangeHandler();
  const size = wide ? 48 : 40;

  const act = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  const manageSubscription = async () => {
    try {
      await openInBrowser(await useEditorStore.getState().getBillingPortalUrl());
    } catch (error) {
      console.error("Failed to open billing portal", error);
    }
  };

  return (
    <div className="account-menu" ref={box}>
      <button
        type="button"
        className="account-avatar"
        aria-label="Account menu"
        aria-haspopup="menu"
        aria-expanded={open}
        style={{ width: size, height: size }}
        onClick={() => setOpen((o) => !o)}
      >
        {picture ? <img src={picture} alt="" draggable={false} /> : <span>{initials(name, email)}</span>}
      </button>
      {open && (
        <div className="account-menu-popup" role="menu" aria-label="Account">
          <div className="account-menu-identity" aria-disabled="true">
            <strong>{name}</strong>
            <span>{email}</span>
            <span className={paid ? "plan-badge paid" : "plan-badge"}>{badge}</span>
          </div>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => {
              setSettingsOpened((n) => n + 1);
              setSettingsVisible(true);
            })}
          >
            Account settings
          </button>
          {themeHandler && (
            <button
              type="button"
              role="menuitem"
              onClick={act(() => themeHandler(theme === "dark" ? "light" : "dark"))}
            >
              {theme === "dark" ? "Light mode" : "Dark mode"}
            </button>
          )}
          {paid ? (
            <button type="button" role="menuitem" onClick={act(() => void manageSubscription())}>
              Manage subscription
            </button>
          ) : (
            <button type="button" role="menuitem" onClick={act(() => getUpgradeHandler()?.())}>
              Upgrade plan
            </button>
          )}
          <button type="button" role="menuitem" onClick={act(() => window.location.assign(SUPPORT_MAILTO))}>
            Support
          </button>
          <button type="button" role="menuitem" onClick={act(() => getSignOutHandler()?.())}>
            Sign Out
          </button>
        </div>
      )}
      {settingsOpened > 0 && (
        <Suspense fallback={null}>
          <AccountSettingsDialog key={settingsOpened} visible={settingsVisible} onClose={() => setSettingsVisible(false)} />
        </Suspense>
      )}
    </div>
  );
}
