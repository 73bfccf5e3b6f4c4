// The sign-in state as the program reports it.
import { useCallback, useEffect, useRef, useState } from "react";
import { configureAuth, signIn } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { subscribe } from "../ipc/events";
import { SIGN_IN_AUTHORITY, SIGN_IN_CLIENT_ID } from "./constants";
import type { AuthStatus } from "./types";

export const SIGNED_OUT: AuthStatus = { signedIn: false, email: null, name: null };

export interface DesktopAuth {
  status: AuthStatus;
  configuring: boolean;
  pending: boolean;
  error: string | null;
  startSignIn: () => Promise<void>;
}

export function useDesktopAuth(environment: string): DesktopAuth {
  const [status, setStatus] = useState<AuthStatus>(SIGNED_OUT);
  const [configuring, setConfiguring] = useState(true);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => subscribe<AuthStatus>("vexaro://auth-changed", setStatus), []);

  useEffect(() => {
    let live = true;
    setConfiguring(true);
    configureAuth(SIGN_IN_AUTHORITY, SIGN_IN_CLIENT_ID).then(
      (answer) => {
        if (!live) return;
        setStatus(answer);
        setConfiguring(false);
      },
      (reason: unknown) => {
        if (!live) return;
        setError(errorText(reason));
        setConfiguring(false);
      },
    );
    return () => {
      live = false;
    };
  }, [environment]);

  const startSignIn = useCallback(async () => {
    setPending(true);
    setError(null);
    try {
      const answer = await signIn();
      if (mounted.current) setStatus(answer);
    } catch (reason) {
      if (mounted.current) setError(errorText(reason));
    } finally {
      if (mounted.current) setPending(false);
    }
  }, []);

  return { status, configuring, pending, error, startSignIn };
}
