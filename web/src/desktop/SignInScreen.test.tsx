import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../library/apiClient";
import { OIDC_USER_KEY } from "../library/oidcUser";
import { deferred, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { DesktopApp } from "./DesktopApp";
import { chooseSceneProfile, measuredSpeed, pointerOver } from "./signInScene";
import { SignInScreen } from "./SignInScreen";
import type { AuthStatus } from "./types";

// The scene's script as it is when its file cannot be fetched.
vi.mock("./SignInBackgroundScene", () => {
  throw new Error("Failed to fetch dynamically imported module");
});

const OUT: AuthStatus = { signedIn: false, email: null, name: null };
const ANA: AuthStatus = { signedIn: true, email: "ana@example.test", name: "Ana" };
const READY_TEXTS = [
  "Open your browser to sign in and unlock the desktop launcher.",
  "This opens your browser, so your password manager, two-factor codes, and any existing session all work as they normally do.",
];
const WAITING_TEXTS = ["Waiting for sign in…", "Finish signing in there, then come back. This window updates itself."];

const signInButton = () => screen.queryByRole("button", { name: "Continue in browser" });

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("SignInScreen", () => {
  const show = (props: Partial<Parameters<typeof SignInScreen>[0]> = {}) =>
    render(<SignInScreen pending={false} error={null} environment="production" onSignIn={() => undefined} {...props} />);

  it("offers sign-in in the browser when ready, and starts it on a click", () => {
    const onSignIn = vi.fn();
    show({ onSignIn });
    expect(screen.getByRole("heading", { level: 1, name: "Sign in to Vexaro" })).toBeTruthy();
    for (const text of READY_TEXTS) expect(screen.getByText(text)).toBeTruthy();
    for (const text of WAITING_TEXTS) expect(screen.queryByText(text)).toBeNull();
    fireEvent.click(signInButton()!);
    expect(onSignIn).toHaveBeenCalledOnce();
  });

  it("waits with a spinner and no button while sign-in runs", () => {
    show({ pending: true, error: "an earlier failure", environment: "staging" });
    expect(screen.getByRole("progressbar")).toBeTruthy();
    for (const text of WAITING_TEXTS) expect(screen.getByText(text)).toBeTruthy();
    expect(signInButton()).toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("staging")).toBeNull();
  });

  it.each<[string, string | null, string, string | null, string | null]>([
    ["nothing more in production", null, "production", null, null],
    ["the error as plain text", "<b>Sign-in timed out</b>", "production", "<b>Sign-in timed out</b>", null],
    ["the environment outside production", null, "staging", null, "staging"],
  ])("shows %s under the button", (_name, error, environment, alert, label) => {
    const { container } = show({ error, environment });
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector(".sign-in-environment")?.textContent ?? null).toBe(label);
  });

  it("keeps the card when the background scene's script cannot be loaded", async () => {
    vi.stubGlobal("WebGL2RenderingContext", class {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { container } = show();
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(container.querySelector(".sign-in-scene")).toBeNull();
    expect(signInButton()).toBeTruthy();
  });

  it("fetches no background scene while a tab covers the screen from the start, and fetches it once uncovered", async () => {
    vi.stubGlobal("WebGL2RenderingContext", class {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { rerender } = show({ covered: true });
    // Past the card's first paint, when an uncovered screen fetches the scene.
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    await act(() => Promise.resolve());
    expect(warn).not.toHaveBeenCalled();
    rerender(<SignInScreen pending={false} error={null} environment="production" onSignIn={() => undefined} covered={false} />);
    await waitFor(() => expect(warn).toHaveBeenCalled());
    // Covered again later, the scene stays (it only stops drawing).
    rerender(<SignInScreen pending={false} error={null} environment="production" onSignIn={() => undefined} covered />);
    expect(signInButton()).toBeTruthy();
  });
});

describe("signing in from the page", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    apiClient.defaults.adapter = async (config) => ({
      data: { success: true, content: { user: { id: "u1", name: "Ana Silva" }, workspaceId: null } },
      status: 200,
      statusText: "OK",
      headers: {},
      config,
    });
  });

  function program(signIn: () => unknown) {
    return installFakeBridge({
      "plugin:window|is_maximized": () => false,
      "plugin:window|is_fullscreen": () => false,
      configure_auth: () => OUT,
      tab_state: () => ({ tabs: [], activeId: null }),
      report_install: () => null,
      identify_install: () => null,
      restore_tabs: () => null,
      set_product_registry: () => null,
      sign_in: signIn,
    });
  }

  it("goes from Ready to Waiting to the launcher with the account loaded", async () => {
    const answer = deferred<AuthStatus>();
    const bridge = program(() => answer.promise);
    render(<DesktopApp />);
    fireEvent.click((await screen.findByRole("button", { name: "Continue in browser" })) as HTMLElement);
    expect(await screen.findByText("Waiting for sign in…")).toBeTruthy();
    expect(signInButton()).toBeNull();
    expect(bridge.count("restore_tabs")).toBe(0);

    // The program mirrors the session into the page before it answers.
    window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "t", expires_at: null }));
    await act(async () => answer.resolve(ANA));
    expect(await screen.findByRole("heading", { name: "Welcome back, Ana" })).toBeTruthy();
    expect(screen.queryByText("Waiting for sign in…")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.count("sign_in")).toBe(1);
    expect(bridge.count("restore_tabs")).toBe(1);
    expect(bridge.count("identify_install")).toBe(1);
  });

  it("returns to Ready with the rejection's text, and lets the user try again", async () => {
    const second = deferred<AuthStatus>();
    const answers = [() => Promise.reject("Timed out waiting for the browser sign-in"), () => second.promise];
    const bridge = program(() => answers.shift()!());
    render(<DesktopApp />);
    fireEvent.click((await screen.findByRole("button", { name: "Continue in browser" })) as HTMLElement);
    expect((await screen.findByRole("alert")).textContent).toBe("Timed out waiting for the browser sign-in");
    expect(screen.getByRole("heading", { name: "Sign in to Vexaro" })).toBeTruthy();

    fireEvent.click(signInButton()!);
    expect(await screen.findByText("Waiting for sign in…")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.count("sign_in")).toBe(2);
    await act(async () => second.resolve(OUT));
    expect(signInButton()).toBeTruthy();
  });
});

describe("pointerOver", () => {
  const rect = { left: 100, top: 50, width: 200, height: 100 };
  it.each<[string, number, number, { x: number; y: number } | null]>([
    ["top-left corner", 100, 50, { x: -1, y: 1 }],
    ["centre", 200, 100, { x: 0, y: 0 }],
    ["bottom-right corner", 300, 150, { x: 1, y: -1 }],
    ["left of the rectangle", 99, 100, null],
    ["below the rectangle", 200, 151, null],
  ])("%s", (_name, x, y, expected) => {
    expect(pointerOver(rect, x, y)).toEqual(expected);
  });
});

describe("chooseSceneProfile", () => {
  const full = { effects: true, pixelRatio: 1, fps: 30 };
  const light = { effects: false, pixelRatio: 0.5, fps: 10 };
  const still = { ...light, fps: 0 };
  const LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)";
  it.each<[string, string, boolean, "fast" | "slow" | undefined, object]>([
    ["a renderer not yet timed", "Apple GPU", false, undefined, light],
    ["a renderer found fast", "Apple GPU", false, "fast", full],
    ["a renderer found slow", "Apple GPU", false, "slow", still],
    ["a named graphics card found fast", "ANGLE (AMD, Radeon RX 6600 (radeonsi, navi23), OpenGL 4.6)", false, "fast", full],
    ["a named graphics card not yet timed", "AMD Radeon RX 6600 (radeonsi, navi23)", false, undefined, light],
    ["Mesa's llvmpipe, however fast", LLVMPIPE, false, "fast", still],
    ["Mesa's llvmpipe, not timed", LLVMPIPE, false, undefined, still],
    ["Mesa's softpipe", "softpipe", false, undefined, still],
    ["SwiftShader", "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", false, "fast", still],
    ["a fast renderer, motion reduced", "Apple GPU", true, "fast", { ...full, fps: 0 }],
    ["llvmpipe, motion reduced", LLVMPIPE, true, undefined, still],
  ])("%s", (_name, renderer, reducedMotion, measured, profile) => {
    expect(chooseSceneProfile(renderer, reducedMotion, measured)).toEqual(profile);
  });
});

describe("measuredSpeed", () => {
  it.each<[string, number[], "fast" | "slow"]>([
    ["a graphics card", [0, 1, 0], "fast"],
    ["one slow frame among fast ones", [1, 40, 0], "fast"],
    ["just at the limit", [4, 4, 4], "fast"],
    ["software rendering", [35, 41, 38], "slow"],
    ["two slow frames of three", [1, 30, 25], "slow"],
    ["no frame timed", [], "slow"],
  ])("%s", (_name, frames, speed) => {
    expect(measuredSpeed(frames)).toBe(speed);
  });
});
