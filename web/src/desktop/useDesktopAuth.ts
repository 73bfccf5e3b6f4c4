// The sign-in state as the program reports it.
import { useCallback, useEffect, useRef, useState } from "react";
import { signIn } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { type AuthMessage, openFeed, startAuthFeed, useFirstCalls } from "./firstCalls";
import type { AuthStatus } from "./types";

export const SIGNED_OUT: AuthStatus = { signedIn: false, email: null, name: null };

export interface DesktopAuth {
  status: AuthStatus;
  configuring: boolean;
  pending: boolean;
  error: string | null;
  startSignIn: () => Promise<void>;
}

interface AuthState {
  status: AuthStatus;
  configuring: boolean;
  error: string | null;
}

const CONFIGURING: AuthState = { status: SIGNED_OUT, configuring: true, error: null };

// The state after one message from the program.
function withMessage(state: AuthState, message: AuthMessage): AuthState {
  switch (message.kind) {
    case "changed":
      return { ...state, status: message.status };
    case "configured":
      return { ...state, status: message.status, configuring: false };
    case "refused":
      return { ...state, error: message.error, configuring: false };
  }
}

export function useDesktopAuth(environment: string): DesktopAuth {
  const first = useFirstCalls();
  // What the program answered before the page was drawn shows in the first render.
  const [state, setState] = useState<AuthState>(() =>
    (openFeed(first?.auth)?.peek() ?? []).reduce(withMessage, CONFIGURING),
  );
  const [pending, setPending] = useState(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Listens to auth-changed and configures sign-in on mount (and whenever environment
  // changes, which in the shell never happens); a feed that is left drops what comes later.
  const firstFeedFor = useRef<string | null>(null);
  useEffect(() => {
    // The start routine's feed serves the first environment only.
    const early = (firstFeedFor.current ?? environment) === environment ? openFeed(first?.auth) : null;
    if (early) firstFeedFor.current = environment;
    const feed = early ?? startAuthFeed();
    setState((previous) => ({ ...previous, configuring: true }));
    const detach = feed.attach((message) => setState((previous) => withMessage(previous, message)));
    return () => {
      detach?.();
      if (!early) feed.close();
    };
    // `first` is the same for the page's whole life.
  }, [environment]);

  const startSignIn = useCallback(async () => {
    setPending(true);
    setState((previous) => ({ ...previous, error: null }));
    try {
      const answer = await signIn();
      if (mounted.current) setState((previous) => ({ ...previous, status: answer }));
    } catch (reason) {
      if (mounted.current) setState((previous) => ({ ...previous, error: errorText(reason) }));
    } finally {
      if (mounted.current) setPending(false);
    }
  }, []);

  return { status: state.status, configuring: state.configuring, pending, error: state.error, startSignIn };
}
