import { act, renderHook, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { installManualFrames } from "../test/frames";
import type { TabsSnapshot } from "./types";
import { useInstallReporting } from "./useInstallReporting";
import { useTabsSnapshot } from "./useTabsSnapshot";

const tab = (id: number, title = `Tab ${id}`) => ({
  id,
  title,
  productType: "editor",
  url: "https://editor.vexaro.com",
  asleep: false,
  loading: false,
  dirty: false,
});
const ONE: TabsSnapshot = { tabs: [tab(1)], activeId: 1 };
const TWO: TabsSnapshot = { tabs: [tab(1), tab(2)], activeId: 2 };

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

describe("useTabsSnapshot", () => {
  it("listens before it asks, and takes the answer when no event came first", async () => {
    const bridge = installFakeBridge({ tab_state: () => ONE });
    const { result } = renderHook(() => useTabsSnapshot(false));
    expect(result.current).toEqual({ tabs: [], activeId: null });
    await waitFor(() => expect(result.current).toEqual(ONE));
    expect(bridge.names()).toEqual(["listen tabs://state", "tab_state"]);
  });

  it("drops a tab_state answer that arrives after a newer event", async () => {
    const frames = installManualFrames();
    const answer = deferred<TabsSnapshot>();
    const bridge = installFakeBridge({ tab_state: () => answer.promise });
    const { result } = renderHook(() => useTabsSnapshot(false));
    act(() => bridge.emit("tabs://state", TWO));
    await act(async () => answer.resolve(ONE));
    act(() => frames.step());
    expect(result.current).toEqual(TWO);
  });

  it("keeps the empty strip when tab_state is rejected, until the next event", async () => {
    const frames = installManualFrames();
    const bridge = installFakeBridge({ tab_state: () => Promise.reject("boom") });
    const { result } = renderHook(() => useTabsSnapshot(false));
    await act(async () => undefined);
    expect(result.current.tabs).toEqual([]);
    act(() => bridge.emit("tabs://state", ONE));
    act(() => frames.step());
    expect(result.current).toEqual(ONE);
  });

  it("draws a burst of snapshots once, in the next frame, with the latest", async () => {
    const frames = installManualFrames();
    const bridge = installFakeBridge({ tab_state: () => ({ tabs: [], activeId: null }) });
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useTabsSnapshot(false);
    });
    await act(async () => undefined);
    const before = renders;
    const burst = [ONE, TWO, { ...TWO, activeId: 1 }, { tabs: [tab(1), tab(2, "Gallery")], activeId: 2 }];
    for (const snapshot of burst) act(() => bridge.emit("tabs://state", snapshot));
    expect(renders).toBe(before);
    act(() => frames.step());
    expect(renders).toBe(before + 1);
    expect(result.current).toEqual(burst[3]);
    act(() => frames.run(3));
    expect(renders).toBe(before + 1);
  });

  it("draws a snapshot without frames after a short wait (a hidden page gets none)", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      installManualFrames();
      const bridge = installFakeBridge({ tab_state: () => ({ tabs: [], activeId: null }) });
      const { result } = renderHook(() => useTabsSnapshot(false));
      await act(async () => undefined);
      act(() => bridge.emit("tabs://state", ONE));
      act(() => vi.advanceTimersByTime(99));
      expect(result.current.tabs).toEqual([]);
      act(() => vi.advanceTimersByTime(1));
      expect(result.current).toEqual(ONE);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops listening on unmount", async () => {
    const bridge = installFakeBridge({ tab_state: () => ONE });
    const { unmount } = renderHook(() => useTabsSnapshot(false));
    unmount();
    await waitFor(() => expect(bridge.listening("tabs://state")).toBe(0));
  });
});

describe("once per sign-in, also under React's development double effects", () => {
  it.each([
    ["restore_tabs", (signedIn: boolean) => useTabsSnapshot(signedIn)],
    ["identify_install", (signedIn: boolean) => useInstallReporting(signedIn)],
  ])("%s", async (command, hook) => {
    const bridge = installFakeBridge({
      tab_state: () => ({ tabs: [], activeId: null }),
      restore_tabs: () => null,
      identify_install: () => null,
      report_install: () => null,
    });
    const { rerender } = renderHook(({ signedIn }) => hook(signedIn), {
      initialProps: { signedIn: false },
      wrapper: StrictMode,
    });
    expect(bridge.count(command)).toBe(0);
    rerender({ signedIn: true });
    rerender({ signedIn: true });
    expect(bridge.count(command)).toBe(1);
    rerender({ signedIn: false });
    rerender({ signedIn: true });
    expect(bridge.count(command)).toBe(2);
  });

  it("restores at once for a user signed in from the start", () => {
    const bridge = installFakeBridge({ tab_state: () => ({ tabs: [], activeId: null }), restore_tabs: () => null });
    renderHook(() => useTabsSnapshot(true), { wrapper: StrictMode });
    expect(bridge.count("restore_tabs")).toBe(1);
  });
});

describe("useInstallReporting", () => {
  it("reports the install with the API base and the browser's language, ignoring a rejection", async () => {
    const bridge = installFakeBridge({ report_install: () => Promise.reject("offline") });
    renderHook(() => useInstallReporting(false));
    expect(bridge.calls).toEqual([
      { cmd: "report_install", args: { apiBase: "https://api.vexaro.com", locale: navigator.language } },
    ]);
  });
});
