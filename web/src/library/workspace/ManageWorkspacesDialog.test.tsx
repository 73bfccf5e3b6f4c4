import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AxiosError } from "axios";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LAST_WORKSPACE_KEY } from "../../desktop/constants";
import { resetWorkspaceReloadForTests } from "../../desktop/useWorkspaceSwitchReload";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import { apiClient } from "../apiClient";
import { useEditorStore } from "../editorStore";
import ManageWorkspacesDialog, { reloadPage } from "./ManageWorkspacesDialog";

afterEach(() => {
  resetWorkspaceReloadForTests();
  removeFakeBridge();
  window.localStorage.clear();
  vi.restoreAllMocks();
  useEditorStore.setState({ workspaceId: null, notification: null });
});

describe("ManageWorkspacesDialog", () => {
  it("switches, reloads the account and the tabs, records the workspace, then starts the page again", async () => {
    const steps: string[] = [];
    let workspace = "w1";
    apiClient.defaults.adapter = async (config) => {
      steps.push(`${config.method} ${config.url}`);
      if (config.url === "/workspace/switch/w%202") workspace = "w 2";
      const content =
        config.url === "/users/getUser"
          ? { user: { id: "u1" }, workspaceId: workspace }
          : config.url === "/workspace/list"
            ? [
                { id: "w1", name: "Studio" },
                { id: "w 2", name: "Client work" },
              ]
            : null;
      return { data: { success: true, content }, status: 200, statusText: "OK", headers: {}, config };
    };
    const bridge = installFakeBridge({
      confirm_unsaved: () => {
        steps.push("confirm_unsaved");
        return true;
      },
      reload_all_tabs: () => {
        steps.push(`reload_all_tabs (recorded ${window.localStorage.getItem(LAST_WORKSPACE_KEY)})`);
        return null;
      },
    });
    const reloaded = vi.spyOn(reloadPage, "run").mockImplementation(() => {
      steps.push(`reload page (recorded ${window.localStorage.getItem(LAST_WORKSPACE_KEY)})`);
    });
    window.localStorage.setItem(LAST_WORKSPACE_KEY, "w1");
    useEditorStore.setState({ workspaceId: "w1" });

    render(<ManageWorkspacesDialog visible onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Switch" }));
    await waitFor(() => expect(reloaded).toHaveBeenCalled());
    expect(steps).toEqual([
      "get /workspace/list",
      "post /workspace/switch/w%202",
      "get /users/getUser",
      "get /workspace/list",
      "confirm_unsaved",
      "reload_all_tabs (recorded w1)",
      "reload page (recorded w 2)",
    ]);
    expect(bridge.calls[0].args).toEqual({ action: "Reloading the open tabs" });
  });

  it("announces a refused switch and stays", async () => {
    apiClient.defaults.adapter = async (config) => ({
      data:
        config.url === "/workspace/list"
          ? { success: true, content: [{ id: "w2", name: "Other" }] }
          : { success: false, message: "You are not a member of this workspace." },
      status: 200,
      statusText: "OK",
      headers: {},
      config,
    });
    installFakeBridge();
    const reloaded = vi.spyOn(reloadPage, "run").mockImplementation(() => undefined);
    render(<ManageWorkspacesDialog visible onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Switch" }));
    await waitFor(() =>
      expect(useEditorStore.getState().notification).toEqual({
        type: "error",
        title: "Workspace",
        message: "You are not a member of this workspace.",
      }),
    );
    expect(reloaded).not.toHaveBeenCalled();
  });

  it("shows a failed list in the dialog and loads it again on Try again", async () => {
    let answers = 0;
    apiClient.defaults.adapter = async (config) => {
      answers += 1;
      if (answers === 1) throw new AxiosError("Network Error", AxiosError.ERR_NETWORK, config);
      return { data: { success: true, content: [{ id: "w1", name: "Studio" }] }, status: 200, statusText: "OK", headers: {}, config };
    };
    installFakeBridge();
    render(<ManageWorkspacesDialog visible onClose={() => undefined} />);
    const failure = await screen.findByRole("alert");
    expect(failure.textContent).toContain("The workspaces could not be loaded: Network Error");
    expect(screen.queryByText("Loading workspaces…")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByRole("button", { name: "Studio" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(answers).toBe(2);
  });
});
