// Loads the signed-in account from the platform API, and words what went wrong.
import { isAxiosError } from "axios";
import { useEffect } from "react";
import { apiClient } from "../library/apiClient";
import { useEditorStore } from "../library/editorStore";
import { readStoredOidcUser } from "../library/oidcUser";
import { ACCOUNT_RETRY_DELAY, SESSION_POLL_INTERVAL, SESSION_WAIT_TIMEOUT } from "./constants";

export const SESSION_MISSING_TEXT =
  "Signed in, but the session never reached this window: localStorage has no oidc.user entry after 5s. " +
  "The configure_auth eval did not run or wrote a different key.";
export const ACCOUNT_FAILED_PREFIX = "Your account could not be loaded. ";

interface Run {
  cancelled: boolean;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// True as soon as the mirrored OIDC record is in local storage; false after the wait.
export async function waitForMirroredSession(run: Run = { cancelled: false }): Promise<boolean> {
  const start = Date.now();
  for (;;) {
    if (readStoredOidcUser() !== null) return true;
    if (Date.now() - start >= SESSION_WAIT_TIMEOUT) return false;
    await pause(SESSION_POLL_INTERVAL);
    if (run.cancelled) return false;
  }
}

export async function diagnoseAccountLoad(): Promise<string> {
  try {
    const { data } = await apiClient.get("/users/getUser");
    if (data?.success === true) return "The account request failed once but the API is reachable now. Retrying may fix it.";
    const text = typeof data === "string" ? data : String(JSON.stringify(data));
    return "The API answered /users/getUser without an account: " + text.slice(0, 200);
  } catch (error) {
    if (isAxiosError(error) && error.response) {
      const stored = readStoredOidcUser();
      const token = stored === null ? "missing" : stored.expired ? "present but expired" : "present";
      return `The API refused /users/getUser with ${error.response.status}. The mirrored token is ${token}.`;
    }
    if (isAxiosError(error) && error.message) {
      return `Could not reach the API at ${apiClient.defaults.baseURL}: ${error.message}`;
    }
    return "Loading the account threw: " + String(error);
  }
}

async function loadAccount(run: Run, report: (text: string) => void): Promise<void> {
  const say = (text: string) => {
    if (run.cancelled) return;
    console.error("[vexaro-desktop] " + text);
    report(text);
  };
  const { getUser } = useEditorStore.getState();
  const mirrored = await waitForMirroredSession(run);
  if (run.cancelled) return;
  if (!mirrored) say(SESSION_MISSING_TEXT);
  if ((await getUser()) || run.cancelled) return;
  await pause(ACCOUNT_RETRY_DELAY);
  if (run.cancelled || (await getUser()) || run.cancelled) return;
  say(ACCOUNT_FAILED_PREFIX + (await diagnoseAccountLoad()));
}

export function useAccountLoader(signedIn: boolean, report: (text: string) => void): void {
  useEffect(() => {
    if (!signedIn) {
      useEditorStore.setState({ user: null, workspaceUserRole: null });
      return;
    }
    const run: Run = { cancelled: false };
    void loadAccount(run, report);
    return () => {
      run.cancelled = true;
    };
  }, [signedIn, report]);
}
