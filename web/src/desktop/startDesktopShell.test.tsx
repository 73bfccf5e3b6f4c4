import { act, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  getSignOutHandler,
  getThemeChangeHandler,
  getUpgradeHandler,
  getWebsiteBaseUrl,
  currentYoutubeEmbedOrigin,
} from "../library/handlers";
import { type Answer, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { startDesktopShell as start } from "./startDesktopShell";

let roots: Root[] = [];
const startDesktopShell = async () => {
  roots.push(await start());
};

const signedOut = { signedIn: false, email: null, name: null };

function answers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    youtube_embed_origin: () => "http://127.0.0.1:41234/",
    "plugin:window|is_maximized": () => false,
    "plugin:window|is_fullscreen": () => false,
    configure_auth: () => signedOut,
    tab_state: () => ({ tabs: [], activeId: null }),
    report_install: () => null,
    set_product_registry: () => null,
    ...extra,
  };
}

// The commands in the order of their first call (React's development mode runs every
// effect twice, with a clean-up between; the first run shows the order).
const firstCalls = (names: string[]) =>
  names.filter((n, i) => names.indexOf(n) === i && !n.startsWith("unlisten "));

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  act(() => roots.forEach((root) => root.unmount()));
  roots = [];
  removeFakeBridge();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("startDesktopShell", () => {
  it("asks the embed origin first, then the strip's window state, then the page's calls in order", async () => {
    const bridge = installFakeBridge(answers());
    await startDesktopShell();
    await waitFor(() => expect(bridge.count("set_product_registry")).toBeGreaterThan(0));
    expect(firstCalls(bridge.names())).toEqual([
      "youtube_embed_origin",
      "plugin:window|is_maximized",
      "plugin:window|is_fullscreen",
      "listen vexaro://auth-changed",
      "configure_auth",
      "listen tabs://state",
      "tab_state",
      "report_install",
      "set_product_registry",
    ]);
    expect(window.__VEXARO_DESKTOP__).toBe(true);
    expect(currentYoutubeEmbedOrigin()).toBe("http://127.0.0.1:41234");
    expect(getWebsiteBaseUrl()).toBe("https://vexaro.com");
    const registry = bridge.calls.find((c) => c.cmd === "set_product_registry")!.args;
    expect(registry.authOrigin).toBe("https://auth.vexaro.com");
    expect(registry.products).toHaveLength(10);
  });

  it("makes each first call once, before anything is drawn, and draws the answers", async () => {
    const drawnWhenAsked: Record<string, boolean> = {};
    const drawn = () => document.getElementById("root")!.childElementCount > 0;
    const record = (cmd: string, value: unknown) => () => {
      drawnWhenAsked[cmd] = drawn();
      return value;
    };
    const tabs = { tabs: [{ id: 4, title: "Lobby", productType: "editor", url: "https://e/", asleep: true, loading: false, dirty: false }], activeId: null };
    const bridge = installFakeBridge(
      answers({
        configure_auth: record("configure_auth", signedOut),
        tab_state: record("tab_state", tabs),
        report_install: record("report_install", null),
        set_product_registry: record("set_product_registry", null),
      }),
    );
    await startDesktopShell();
    await screen.findByRole("button", { name: "Continue in browser" });
    expect(await screen.findByRole("button", { name: "Lobby" })).toBeTruthy();
    expect(drawnWhenAsked).toEqual({
      configure_auth: false,
      tab_state: false,
      report_install: false,
      set_product_registry: false,
    });
    // React's development mode runs every effect twice; the answers serve both runs.
    for (const cmd of ["listen vexaro://auth-changed", "configure_auth", "listen tabs://state", "tab_state", "report_install", "set_product_registry", "plugin:window|is_maximized"]) {
      expect(bridge.count(cmd), cmd).toBe(1);
    }
    expect(bridge.names().filter((n) => n.startsWith("unlisten "))).toEqual([]);
  });

  it("goes on without an embed origin when the host is unavailable", async () => {
    const bridge = installFakeBridge(answers({ youtube_embed_origin: () => Promise.reject("no host") }));
    await startDesktopShell();
    expect(console.error).toHaveBeenCalledWith("YouTube embed host unavailable:", "no host");
    await waitFor(() => expect(bridge.count("configure_auth")).toBeGreaterThan(0));
  });

  it("stops without a root element", async () => {
    document.body.innerHTML = "";
    const bridge = installFakeBridge(answers());
    await expect(startDesktopShell()).rejects.toThrow("Missing #root element");
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, boolean, string[]]>([
    ["signs out when the user lets unsaved work go", true, ["confirm_unsaved", "sign_out"]],
    ["stays signed in on Cancel", false, ["confirm_unsaved"]],
  ])("installs a sign-out handler that %s", async (_name, goOn, sent) => {
    const bridge = installFakeBridge(answers({ confirm_unsaved: () => goOn, sign_out: () => signedOut }));
    await startDesktopShell();
    bridge.calls.length = 0;
    getSignOutHandler()!();
    await waitFor(() => expect(bridge.names().filter((n) => !n.startsWith("plugin:"))).toEqual(sent));
    expect(bridge.calls[0].args).toEqual({ action: "Signing out" });
  });

  it("installs the upgrade and theme handlers", async () => {
    const bridge = installFakeBridge(answers({ open_in_browser: () => null, set_app_theme: () => null }));
    await startDesktopShell();
    bridge.calls.length = 0;
    getUpgradeHandler()!();
    getThemeChangeHandler()!("dark");
    expect(bridge.calls).toEqual([
      { cmd: "open_in_browser", args: { url: "https://editor.vexaro.com/upgrade" } },
      { cmd: "set_app_theme", args: { theme: "dark" } },
    ]);
  });
});
