import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../library/apiClient";
import { useEditorStore } from "../library/editorStore";
import { OIDC_USER_KEY } from "../library/oidcUser";
import { type Answer, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { DesktopApp } from "./DesktopApp";
import type { AuthStatus } from "./types";

const OUT: AuthStatus = { signedIn: false, email: null, name: null };
const ANA: AuthStatus = { signedIn: true, email: "ana@example.test", name: "Ana" };
const previewTab = {
  id: 3,
  title: "scan.ply",
  productType: "preview",
  url: "vexaro-quicklook://preview/",
  asleep: false,
  loading: false,
  dirty: false,
};

function program(extra: Record<string, Answer> = {}) {
  return installFakeBridge({
    "plugin:window|is_maximized": () => false,
    "plugin:window|is_fullscreen": () => false,
    configure_auth: () => OUT,
    tab_state: () => ({ tabs: [], activeId: null }),
    report_install: () => null,
    identify_install: () => null,
    restore_tabs: () => null,
    set_product_registry: () => null,
    ...extra,
  });
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "t", expires_at: null }));
  apiClient.defaults.adapter = async (config) => ({
    data: { success: true, content: { user: { id: "u1", name: "Ana Silva" }, workspaceId: null } },
    status: 200,
    statusText: "OK",
    headers: {},
    config,
  });
});

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("DesktopApp", () => {
  it("shows a spinner until configure_auth answers, then the sign-in screen on black", async () => {
    let answer!: (status: AuthStatus) => void;
    program({ configure_auth: () => new Promise((resolve) => (answer = resolve)) });
    const { container } = render(<DesktopApp />);
    expect(screen.getByRole("progressbar")).toBeTruthy();
    await act(async () => answer(OUT));
    expect(screen.getByRole("button", { name: "Continue in browser" })).toBeTruthy();
    expect(container.firstElementChild!.className).toBe("desktop-app sign-in");
    expect(screen.queryByRole("button", { name: "Home" })).toBeNull();
  });

  it("shows a rejected configure_auth on the sign-in screen", async () => {
    program({ configure_auth: () => Promise.reject("Could not reach the sign-in authority") });
    render(<DesktopApp />);
    expect((await screen.findByRole("alert")).textContent).toBe("Could not reach the sign-in authority");
  });

  it("enables the strip above the sign-in screen while tabs exist", async () => {
    program({ tab_state: () => ({ tabs: [previewTab], activeId: 3 }) });
    render(<DesktopApp />);
    expect(await screen.findByRole("button", { name: "Home" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Continue in browser" })).toBeTruthy();
  });

  it("shows the launcher with the account's name when signed in, and a refused registry in the error line", async () => {
    program({ configure_auth: () => ANA, set_product_registry: () => Promise.reject("products is not a list") });
    render(<DesktopApp />);
    expect(await screen.findByRole("heading", { name: "Welcome back, Ana" })).toBeTruthy();
    await waitFor(() =>
      expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(
        "Could not register products: products is not a list",
      ),
    );
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");
  });

  it("follows auth-changed events in and out, loading the account and clearing it on sign-out", async () => {
    const bridge = program();
    render(<DesktopApp />);
    await screen.findByRole("button", { name: "Continue in browser" });
    act(() => bridge.emit("vexaro://auth-changed", ANA));
    expect(await screen.findByRole("heading", { name: "Welcome back, Ana" })).toBeTruthy();
    expect(bridge.count("restore_tabs")).toBe(1);
    expect(bridge.count("identify_install")).toBe(1);
    act(() => bridge.emit("vexaro://auth-changed", OUT));
    expect(await screen.findByRole("button", { name: "Continue in browser" })).toBeTruthy();
    expect(useEditorStore.getState().user).toBeNull();
  });
});
