import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import type { AuthStatus } from "./types";
import { useDesktopAuth } from "./useDesktopAuth";

const ANA: AuthStatus = { signedIn: true, email: "ana@example.test", name: "Ana" };
const OUT: AuthStatus = { signedIn: false, email: null, name: null };

afterEach(removeFakeBridge);

describe("useDesktopAuth", () => {
  it("configures the sign-in with the shell's authority and client", async () => {
    const bridge = installFakeBridge({ configure_auth: () => OUT });
    const { result } = renderHook(() => useDesktopAuth("production"));
    expect(result.current.configuring).toBe(true);
    await waitFor(() => expect(result.current.configuring).toBe(false));
    expect(bridge.calls.find((c) => c.cmd === "configure_auth")?.args).toEqual({
      authority: "https://auth.vexaro.com/realms/vexaro",
      clientId: "vexaro-cloud-editor",
    });
    expect(bridge.names().slice(0, 2)).toEqual(["listen vexaro://auth-changed", "configure_auth"]);
  });

  it.each<[string, () => unknown, AuthStatus, string | null]>([
    ["signed out", () => OUT, OUT, null],
    ["signed in from an earlier run", () => ANA, ANA, null],
    [
      "rejected",
      () => Promise.reject("Could not reach the sign-in authority"),
      OUT,
      "Could not reach the sign-in authority",
    ],
  ])("ends configuring when configure_auth answers %s", async (_name, answer, status, error) => {
    installFakeBridge({ configure_auth: answer });
    const { result } = renderHook(() => useDesktopAuth("production"));
    await waitFor(() => expect(result.current.configuring).toBe(false));
    expect(result.current.status).toEqual(status);
    expect(result.current.error).toBe(error);
  });

  it("takes every auth-changed event as the new status", async () => {
    const bridge = installFakeBridge({ configure_auth: () => OUT });
    const { result } = renderHook(() => useDesktopAuth("production"));
    await waitFor(() => expect(result.current.configuring).toBe(false));
    act(() => bridge.emit("vexaro://auth-changed", ANA));
    expect(result.current.status).toEqual(ANA);
    act(() => bridge.emit("vexaro://auth-changed", OUT));
    expect(result.current.status).toEqual(OUT);
  });

  it("shows sign-in as pending until sign_in answers, then takes its status", async () => {
    const answer = deferred<AuthStatus>();
    installFakeBridge({ configure_auth: () => OUT, sign_in: () => answer.promise });
    const { result } = renderHook(() => useDesktopAuth("production"));
    await waitFor(() => expect(result.current.configuring).toBe(false));
    let started!: Promise<void>;
    act(() => {
      started = result.current.startSignIn();
    });
    expect(result.current.pending).toBe(true);
    await act(async () => {
      answer.resolve(ANA);
      await started;
    });
    expect(result.current).toMatchObject({ pending: false, status: ANA, error: null });
  });

  it("shows a rejected sign-in's text and clears it on the next attempt", async () => {
    const bridge = installFakeBridge({
      configure_auth: () => OUT,
      sign_in: () => Promise.reject("Sign-in timed out"),
    });
    const { result } = renderHook(() => useDesktopAuth("production"));
    await waitFor(() => expect(result.current.configuring).toBe(false));
    await act(() => result.current.startSignIn());
    expect(result.current).toMatchObject({ pending: false, status: OUT, error: "Sign-in timed out" });

    const second = deferred<AuthStatus>();
    bridge.answers.sign_in = () => second.promise;
    let started!: Promise<void>;
    act(() => {
      started = result.current.startSignIn();
    });
    expect(result.current.error).toBeNull();
    await act(async () => {
      second.resolve(ANA);
      await started;
    });
  });

  it("drops a configure_auth answer that arrives after the inputs changed", async () => {
    const first = deferred<AuthStatus>();
    const second = deferred<AuthStatus>();
    const answers = [first, second];
    installFakeBridge({ configure_auth: () => answers.shift()!.promise });
    const { result, rerender } = renderHook(({ env }) => useDesktopAuth(env), { initialProps: { env: "production" } });
    rerender({ env: "staging" });
    await act(async () => second.resolve(OUT));
    await act(async () => first.resolve(ANA));
    expect(result.current.status).toEqual(OUT);
    expect(result.current.configuring).toBe(false);
  });

  it("stops listening on unmount and ignores answers that come later", async () => {
    const configure = deferred<AuthStatus>();
    const signIn = deferred<AuthStatus>();
    const bridge = installFakeBridge({ configure_auth: () => configure.promise, sign_in: () => signIn.promise });
    const { result, unmount } = renderHook(() => useDesktopAuth("production"));
    const seen = result.current;
    let started!: Promise<void>;
    act(() => {
      started = result.current.startSignIn();
    });
    unmount();
    await waitFor(() => expect(bridge.listening("vexaro://auth-changed")).toBe(0));
    await act(async () => {
      configure.resolve(ANA);
      signIn.resolve(ANA);
      await started;
    });
    expect(result.current.status).toEqual(seen.status);
  });
});
