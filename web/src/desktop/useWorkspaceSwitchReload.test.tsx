import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useEditorStore } from "../library/editorStore";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { LAST_WORKSPACE_KEY } from "./constants";
import { useWorkspaceSwitchReload } from "./useWorkspaceSwitchReload";

afterEach(() => {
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
    ["switched, user cancels: no reload, new id kept", true, "w1", "w2", false, ["confirm_unsaved"], "w2"],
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

  it("asks once per new workspace id, not again after a Cancel", async () => {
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
  });
});
