import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useEditorStore } from "../library/editorStore";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { LAST_WORKSPACE_KEY } from "./constants";
import { resetWorkspaceReloadForTests, reloadTabsForWorkspace, useWorkspaceSwitchReload } from "./useWorkspaceSwitchReload";

afterEach(() => {
  resetWorkspaceReloadForTests();
  removeFakeBridge();
  window.localStorage.clear();
  useEditorStore.setState({ workspaceId: null });
});

describe("useWorkspaceSwitchReload", () => {
  it.each<[string, boolean, string | null, string | null, boolean, string[], string | null]>([
    // name, signedIn, stored, current, confirm answer, commands sent, stored afterwards
    ["first workspace after installation: stored, no question", true, null, "w1", true, [], "w1"],
    ["same workspace: nothing asked", true, "w1", "w1", true, [], "w1"],
    ["switched, user confirms: tabs reload", true, "w1", "w2", true, ["confirm_unsaved", "reload_all_tabs"], "w2"],
    ["switched, user cancels: no reload, old id kept", true, "w1", "w2", false, ["confirm_unsaved"], "w1"],
    ["signed out: nothing", false, "w1", "w2", true, [], "w1"],
    ["no workspace yet: nothing", true, "w1", null, true, [], "w1"],
  ])("%s", async (_name, signedIn, stored, current, answer, commands, after) => {
    const bridge = installFakeBridge({ confirm_unsaved: () => answer, reload_all_tabs: () => null });
    if (stored !== null) window.localStorage.setItem(LAST_WORKSPACE_KEY, stored);
    useEditorStore.setState({ workspaceId: current });
    renderHook(() => useWorkspaceSwitchReload(signedIn));
    await act(async () => undefined);
    expect(bridge.names()).toEqual(commands);
    if (commands.length) expect(bridge.calls[0].args).toEqual({ action: "Reloading the open tabs" });
    expect(window.localStorage.getItem(LAST_WORKSPACE_KEY)).toBe(after);
  });

  it("asks once per new workspace id in a page's life, not again after a Cancel", async () => {
    const bridge = installFakeBridge({ confirm_unsaved: () => false });
    window.localStorage.setItem(LAST_WORKSPACE_KEY, "w1");
    useEditorStore.setState({ workspaceId: "w2" });
    const { rerender } = renderHook(({ signedIn }) => useWorkspaceSwitchReload(signedIn), {
      initialProps: { signedIn: true },
    });
    rerender({ signedIn: false });
    rerender({ signedIn: true });
    await act(async () => undefined);
    expect(bridge.count("confirm_unsaved")).toBe(1);
    // The next start of the page asks again: the Cancel left the old workspace recorded.
    resetWorkspaceReloadForTests();
    await reloadTabsForWorkspace("w2");
    expect(bridge.count("confirm_unsaved")).toBe(2);
  });

  it("records the new workspace only after the tabs reloaded, sharing one question between callers", async () => {
    let answer!: (goOn: boolean) => void;
    let reloaded!: () => void;
    const bridge = installFakeBridge({
      confirm_unsaved: () => new Promise<boolean>((resolve) => (answer = resolve)),
      reload_all_tabs: () => new Promise<null>((resolve) => (reloaded = () => resolve(null))),
    });
    window.localStorage.setItem(LAST_WORKSPACE_KEY, "w1");
    useEditorStore.setState({ workspaceId: "w2" });
    renderHook(() => useWorkspaceSwitchReload(true));
    // The workspace dialog waits for the same reload before the page starts again.
    let settled = false;
    const dialog = reloadTabsForWorkspace("w2").then(() => (settled = true));
    await act(async () => answer(true));
    expect(window.localStorage.getItem(LAST_WORKSPACE_KEY)).toBe("w1");
    expect(settled).toBe(false);
    await act(async () => reloaded());
    await dialog;
    expect(window.localStorage.getItem(LAST_WORKSPACE_KEY)).toBe("w2");
    expect(bridge.names()).toEqual(["confirm_unsaved", "reload_all_tabs"]);
  });

  it("asks again when the reload failed", async () => {
    const bridge = installFakeBridge({ confirm_unsaved: () => true, reload_all_tabs: () => Promise.reject("gone") });
    window.localStorage.setItem(LAST_WORKSPACE_KEY, "w1");
    await reloadTabsForWorkspace("w2");
    expect(window.localStorage.getItem(LAST_WORKSPACE_KEY)).toBe("w1");
    await reloadTabsForWorkspace("w2");
    expect(bridge.count("confirm_unsaved")).toBe(2);
  });
});
