import { act, renderHook } from "@testing-library/react";
import { AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from "axios";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../library/apiClient";
import { useEditorStore } from "../library/editorStore";
import { OIDC_USER_KEY } from "../library/oidcUser";
import { ACCOUNT_FAILED_PREFIX, diagnoseAccountLoad, SESSION_MISSING_TEXT, useAccountLoader } from "./useAccountLoader";

// Each GET of /users/getUser takes the next outcome: a body with status 200, an HTTP
// status, or a thrown error.
type Outcome = { body: unknown } | { status: number } | { error: unknown };
let outcomes: Outcome[];
let requestTimes: number[];

function respond(config: InternalAxiosRequestConfig, outcome: Outcome): Promise<AxiosResponse> {
  const response = (status: number, data: unknown): AxiosResponse => ({
    data,
    status,
    statusText: "",
    headers: {},
    config,
  });
  if ("body" in outcome) return Promise.resolve(response(200, outcome.body));
  if ("status" in outcome) {
    const r = response(outcome.status, { message: "refused" });
    return Promise.reject(new AxiosError("Request failed", "ERR_BAD_RESPONSE", config, {}, r));
  }
  return Promise.reject(outcome.error);
}

const OK = { body: { success: true, content: { user: { id: "u1", name: "Ana Silva" }, workspaceId: "w1" } } };
const NO_ACCOUNT = { body: { success: false } };
const storeRecord = (expiresAt: number | null = null) =>
  window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "t", expires_at: expiresAt }));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  outcomes = [];
  requestTimes = [];
  apiClient.defaults.adapter = (config) => {
    requestTimes.push(Date.now());
    return respond(config, outcomes.shift() ?? { status: 599 });
  };
  useEditorStore.setState({ user: null, workspaceId: null, workspaceUserRole: null });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

function startLoader(signedIn = true) {
  const reports: string[] = [];
  const report = (text: string) => reports.push(text);
  const hook = renderHook(({ on }) => useAccountLoader(on, report), { initialProps: { on: signedIn } });
  return { reports, hook, t0: Date.now() };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("useAccountLoader", () => {
  it("loads the account at once when the mirrored record is there", async () => {
    storeRecord();
    outcomes = [OK];
    const { reports, t0 } = startLoader();
    await advance(0);
    expect(requestTimes).toEqual([t0]);
    expect(useEditorStore.getState()).toMatchObject({ user: { name: "Ana Silva" }, workspaceId: "w1" });
    expect(reports).toEqual([]);
  });

  it("waits for the record, polling every 50 ms", async () => {
    outcomes = [OK];
    const { reports, t0 } = startLoader();
    await advance(1010);
    expect(requestTimes).toEqual([]);
    storeRecord();
    await advance(50);
    expect(requestTimes).toEqual([t0 + 1050]);
    expect(reports).toEqual([]);
  });

  it("reports a record that never comes after 5 s, and still loads the account", async () => {
    outcomes = [OK];
    const { reports, t0 } = startLoader();
    await advance(4990);
    expect(reports).toEqual([]);
    await advance(10);
    expect(reports).toEqual([SESSION_MISSING_TEXT]);
    expect(requestTimes).toEqual([t0 + 5000]);
    expect(console.error).toHaveBeenCalledWith("[vexaro-desktop] " + SESSION_MISSING_TEXT);
  });

  it("retries once after 750 ms", async () => {
    storeRecord();
    outcomes = [NO_ACCOUNT, OK];
    const { reports, t0 } = startLoader();
    await advance(749);
    expect(requestTimes).toEqual([t0]);
    await advance(1);
    expect(requestTimes).toEqual([t0, t0 + 750]);
    expect(reports).toEqual([]);
  });

  it("reports the diagnosis when both attempts fail", async () => {
    storeRecord(1);
    outcomes = [{ status: 401 }, { status: 401 }, { status: 401 }];
    const { reports } = startLoader();
    await advance(800);
    expect(requestTimes).toHaveLength(3);
    expect(reports).toEqual([
      ACCOUNT_FAILED_PREFIX + "The API refused /users/getUser with 401. The mirrored token is present but expired.",
    ]);
  });

  it("reports nothing further once signed out during the run, and clears the user", async () => {
    useEditorStore.setState({ user: { id: "old" }, workspaceUserRole: "owner" });
    const { reports, hook } = startLoader();
    await advance(1000);
    hook.rerender({ on: false });
    await advance(10_000);
    expect(reports).toEqual([]);
    expect(requestTimes).toEqual([]);
    expect(useEditorStore.getState()).toMatchObject({ user: null, workspaceUserRole: null });
  });
});

describe("diagnoseAccountLoad", () => {
  const long = "x".repeat(300);
  it.each<[string, Outcome, (() => void) | null, string]>([
    [
      "the API answers now",
      OK,
      null,
      "The account request failed once but the API is reachable now. Retrying may fix it.",
    ],
    [
      "an answer without an account, cut to 200 characters",
      { body: { success: false, message: long } },
      null,
      "The API answered /users/getUser without an account: " +
        JSON.stringify({ success: false, message: long }).slice(0, 200),
    ],
    [
      "refused, no record",
      { status: 401 },
      null,
      "The API refused /users/getUser with 401. The mirrored token is missing.",
    ],
    [
      "refused, expired record",
      { status: 401 },
      () => storeRecord(1),
      "The API refused /users/getUser with 401. The mirrored token is present but expired.",
    ],
    [
      "refused, valid record",
      { status: 500 },
      () => storeRecord(Date.now() / 1000 + 3600),
      "The API refused /users/getUser with 500. The mirrored token is present.",
    ],
    [
      "no answer at all",
      { error: new AxiosError("Network Error", "ERR_NETWORK") },
      null,
      "Could not reach the API at https://api.vexaro.com: Network Error",
    ],
    ["anything else", { error: new TypeError("boom") }, null, "Loading the account threw: TypeError: boom"],
  ])("%s", async (_name, outcome, prepare, text) => {
    prepare?.();
    outcomes = [outcome];
    expect(await diagnoseAccountLoad()).toBe(text);
  });
});
