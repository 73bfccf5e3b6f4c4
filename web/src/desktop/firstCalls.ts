// The page's first calls to the program. None of them needs anything drawn, so the start
// routine makes them before the first render, in the order the components would, and the
// components take the answers when they mount. Rendered without them (a component on its
// own, or mounted again later), each component asks for itself.
import { createContext, useContext } from "react";
import { configureAuth, getTabState, reportInstall, setProductRegistry } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { subscribe } from "../ipc/events";
import { isFullscreen, isMaximized } from "../ipc/window";
import { DESKTOP_DEV_HOST, DESKTOP_ENVIRONMENT, PLATFORM_API_BASE, SIGN_IN_AUTHORITY, SIGN_IN_CLIENT_ID } from "./constants";
import { Feed, FirstAnswer } from "./feed";
import type { AuthStatus, ProductRoute, TabsSnapshot } from "./types";
import { buildProductRegistry } from "./useProductRegistry";

export type AuthMessage =
  | { kind: "changed"; status: AuthStatus }
  | { kind: "configured"; status: AuthStatus }
  | { kind: "refused"; error: string };

export type TabsMessage = { kind: "event"; snapshot: TabsSnapshot } | { kind: "answer"; snapshot: TabsSnapshot };

// Listens to the sign-in state, then configures sign-in.
export function startAuthFeed(): Feed<AuthMessage> {
  const feed = new Feed<AuthMessage>();
  feed.onClose(subscribe<AuthStatus>("vexaro://auth-changed", (status) => feed.push({ kind: "changed", status })));
  configureAuth(SIGN_IN_AUTHORITY, SIGN_IN_CLIENT_ID).then(
    (status) => feed.push({ kind: "configured", status }),
    (reason: unknown) => feed.push({ kind: "refused", error: errorText(reason) }),
  );
  return feed;
}

// Listens to the tab list, then asks for it (no change between the two is lost).
export function startTabsFeed(): Feed<TabsMessage> {
  const feed = new Feed<TabsMessage>();
  feed.onClose(subscribe<TabsSnapshot>("tabs://state", (snapshot) => feed.push({ kind: "event", snapshot })));
  getTabState().then(
    (snapshot) => feed.push({ kind: "answer", snapshot }),
    () => undefined,
  );
  return feed;
}

export function askWindowState(): Promise<[boolean, boolean]> {
  return Promise.all([isMaximized(), isFullscreen()]);
}

export interface FirstCalls {
  windowState: FirstAnswer<[boolean, boolean]>;
  auth: Feed<AuthMessage>;
  tabs: Feed<TabsMessage>;
  installReport: FirstAnswer<null>;
  registry: { routes: ProductRoute[]; authOrigin: string; answer: FirstAnswer<null> };
}

export function makeFirstCalls(): FirstCalls {
  const windowState = new FirstAnswer(askWindowState());
  const auth = startAuthFeed();
  const tabs = startTabsFeed();
  const installReport = new FirstAnswer(reportInstall(PLATFORM_API_BASE, navigator.language));
  const { routes, authOrigin } = buildProductRegistry(DESKTOP_ENVIRONMENT, DESKTOP_DEV_HOST);
  const registry = { routes, authOrigin, answer: new FirstAnswer(setProductRegistry(routes, authOrigin)) };
  return { windowState, auth, tabs, installReport, registry };
}

// The feed the start routine opened, while it is still open.
export function openFeed<M>(feed: Feed<M> | undefined): Feed<M> | null {
  return feed?.open ? feed : null;
}

// The answer to the registry push of the start routine, when it pushed these routes.
export function firstRegistryAnswer(
  calls: FirstCalls | null,
  routes: ProductRoute[],
  authOrigin: string,
): Promise<null> | null {
  if (!calls) return null;
  const pushed = calls.registry;
  if (pushed.authOrigin !== authOrigin || JSON.stringify(pushed.routes) !== JSON.stringify(routes)) return null;
  return pushed.answer.take();
}

export const FirstCallsContext = createContext<FirstCalls | null>(null);

export function useFirstCalls(): FirstCalls | null {
  return useContext(FirstCallsContext);
}
