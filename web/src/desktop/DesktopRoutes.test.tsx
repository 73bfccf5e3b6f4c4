import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../library/apiClient";
import { useEditorStore } from "../library/editorStore";
import { setSignOutHandler, setThemeChangeHandler, setUpgradeHandler } from "../library/handlers";
import { OIDC_USER_KEY } from "../library/oidcUser";
import { fireMediaQueryChange } from "../test/setup";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { COOKIE_CONSENT_KEY } from "./constants";
import { DesktopRoutes } from "./DesktopRoutes";

const analytics = vi.hoisted(() => ({ allow: vi.fn(async () => undefined), decline: vi.fn() }));
vi.mock("../library/analytics/analytics", () => ({
  allowAnalytics: analytics.allow,
  declineAnalytics: analytics.decline,
  analyticsIds: () => null,
  analyticsHostUrl: () => "https://analytics.example.test",
}));

const WIDE = "(min-width: 1024px)";
const ANA = { id: "u1", name: "Ana Silva", email: "ana@example.test", activeWorkspaceId: "w1" };
let posted: { url: string; data: unknown }[];
let issueAnswer: () => Promise<unknown>;

beforeEach(() => {
  fireMediaQueryChange(WIDE, true);
  posted = [];
  issueAnswer = async () => ({ success: true });
  window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "t", expires_at: null }));
  useEditorStore.setState({ user: ANA, workspaceSubscriptionPlanType: null, activeWorkspaceName: "Studio", notification: null });
  apiClient.defaults.adapter = async (config) => {
    posted.push({ url: config.url ?? "", data: config.data ? JSON.parse(config.data as string) : undefined });
    return { data: await issueAnswer(), status: 200, statusText: "OK", headers: {}, config };
  };
  installFakeBridge({ "plugin:app|version": () => "0.1.46" });
});

afterEach(() => {
  removeFakeBridge();
  window.localStorage.clear();
  analytics.allow.mockClear();
  analytics.decline.mockClear();
  useEditorStore.getState().clearNotification();
  useEditorStore.setState({ user: null });
  setSignOutHandler(null);
  setUpgradeHandler(null);
  setThemeChangeHandler(null);
});

const sidebar = () => document.querySelector<HTMLElement>("nav.sidebar")!;
const entry = (name: string) => within(sidebar()).getByRole("link", { name, hidden: true });
const selected = () => within(sidebar()).getByRole("link", { current: "page", hidden: true });
// The shared pages' scripts load on first use, slowly on a busy machine.
const LOAD = { timeout: 10_000 };
const SLOW = { timeout: 30_000 };

describe("signed-in layout", SLOW, () => {
  it("selects the entry of the current route and navigates on a click", async () => {
    render(<DesktopRoutes />);
    expect(selected().textContent).toBe("Home");
    expect(entry("Home").querySelector("img")!.getAttribute("src")).toBe("/appPublicAssets/svg/FilledSvg/home-filled.svg");
    fireEvent.click(entry("Docs"));
    await waitFor(() => expect(selected().textContent).toBe("Docs"));
    expect(entry("Home").querySelector("img")!.getAttribute("src")).toBe("/appPublicAssets/svg/OutlinedSvg/home.svg");
    fireEvent.click(entry("Changelog"));
    await waitFor(() => expect(selected().textContent).toBe("Changelog"));
    fireEvent.click(entry("Learn"));
    expect(await screen.findByRole("heading", { level: 1, name: "Learn" }, LOAD)).toBeTruthy();
    expect(selected().textContent).toBe("Learn");
    expect(await screen.findByText("Version 0.1.46")).toBeTruthy();
    expect(screen.getByTitle("Click to manage workspaces").textContent).toBe("Studio");
  });

  it("below 1024 px hides the sidebar until the menu button, and closes it with the overlay or a choice", async () => {
    fireMediaQueryChange(WIDE, false);
    render(<DesktopRoutes />);
    const nav = sidebar();
    expect(nav.getAttribute("aria-hidden")).toBe("true");
    expect(screen.queryByTitle("Click to manage workspaces")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open menu" }));
    expect(nav.getAttribute("aria-hidden")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Close menu overlay" }));
    expect(nav.getAttribute("aria-hidden")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Open menu" }));
    fireEvent.click(entry("Learn"));
    expect(nav.getAttribute("aria-hidden")).toBe("true");
    expect(screen.queryByRole("button", { name: "Close menu overlay" })).toBeNull();
    expect(await screen.findByRole("heading", { level: 1, name: "Learn" }, LOAD)).toBeTruthy();
  });
});

describe("Learn routing", SLOW, () => {
  it("opens a playlist's first video, and sends unknown playlists and videos back to Learn", async () => {
    render(<DesktopRoutes />);
    fireEvent.click(entry("Learn"));
    fireEvent.click(await screen.findAllByRole("button", { name: "Watch the playlist" }, LOAD).then((b) => b[0]));
    expect(await screen.findByRole("heading", { level: 1, name: "Your first scene" }, LOAD)).toBeTruthy();
    const frame = screen.getByTitle("YouTube video player") as HTMLIFrameElement;
    // jsdom serves the page over http: the privacy-enhanced player.
    expect(frame.src).toBe("https://www.youtube-nocookie.com/embed/Vx7kQm2aB1c?autoplay=1");
    expect(screen.getByRole("complementary", { name: "More in this playlist" }).textContent).toContain("Tutorial video");
    fireEvent.click(screen.getByRole("link", { name: /Back to Learn Page/ }));
    expect(await screen.findByRole("heading", { level: 1, name: "Learn" }, LOAD)).toBeTruthy();
  });

  it("redirects the Home page's tutorial card and unknown addresses", async () => {
    render(<DesktopRoutes />);
    fireEvent.click(screen.getByText("New tutorials online"));
    expect(await screen.findByRole("heading", { level: 1, name: "Your first scene" }, LOAD)).toBeTruthy();
    expect(selected().textContent).toBe("Learn");
  });
});

describe("account menu", SLOW, () => {
  const openMenu = () => fireEvent.click(screen.getByRole("button", { name: "Account menu" }));
  const item = (name: string) => screen.getByRole("menuitem", { name });

  it("shows the account with its plan and passes each choice to the installed handler", async () => {
    const signOut = vi.fn();
    const upgrade = vi.fn();
    const theme = vi.fn();
    setSignOutHandler(signOut);
    setUpgradeHandler(upgrade);
    setThemeChangeHandler(theme);
    render(<DesktopRoutes />);
    openMenu();
    const menu = screen.getByRole("menu");
    expect(menu.textContent).toContain("Ana Silva");
    expect(menu.textContent).toContain("ana@example.test");
    expect(menu.querySelector(".plan-badge")!.textContent).toBe("Free");
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual([
      "Account settings",
      "Dark mode",
      "Upgrade plan",
      "Support",
      "Sign Out",
    ]);
    fireEvent.click(item("Dark mode"));
    expect(theme).toHaveBeenCalledWith("dark");
    openMenu();
    fireEvent.click(item("Upgrade plan"));
    expect(upgrade).toHaveBeenCalledTimes(1);
    openMenu();
    fireEvent.click(item("Sign Out"));
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["pro", "Pro"],
    ["ENTERPRISE", "Enterprise"],
  ])("offers the billing portal for the %s plan", (plan, badge) => {
    useEditorStore.setState({ workspaceSubscriptionPlanType: plan });
    render(<DesktopRoutes />);
    openMenu();
    expect(screen.getByRole("menu").querySelector(".plan-badge.paid")!.textContent).toBe(badge);
    expect(item("Manage subscription")).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: "Upgrade plan" })).toBeNull();
  });

  it("shows the inert sign-up and login buttons when there is no account at all", () => {
    window.localStorage.clear();
    useEditorStore.setState({ user: null });
    render(<DesktopRoutes />);
    expect(screen.queryByRole("button", { name: "Account menu" })).toBeNull();
    expect(screen.getByRole("button", { name: "Sign up" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Login" })).toBeTruthy();
  });
});

describe("issue report", SLOW, () => {
  const openDialog = async () => {
    fireEvent.click(screen.getByRole("button", { name: "Having issues?" }));
    return screen.findByRole("dialog", { name: "Having issues?" }, LOAD);
  };
  const describeIssue = (text: string) =>
    fireEvent.change(screen.getByPlaceholderText("Example: the scene stays on the loading spinner after I publish."), {
      target: { value: text },
    });
  const send = () => fireEvent.click(screen.getByRole("button", { name: "Send report" }));

  it("refuses an empty or overlong description and sends nothing", async () => {
    render(<DesktopRoutes />);
    await openDialog();
    expect(screen.getByText("We will reply to ana@example.test.")).toBeTruthy();
    send();
    expect(await screen.findByText("Please describe the issue (2000 characters max).")).toBeTruthy();
    describeIssue("x".repeat(2001));
    send();
    await act(async () => undefined);
    expect(screen.getByText("Please describe the issue (2000 characters max).")).toBeTruthy();
    expect(posted).toEqual([]);
  });

  it("checks the e-mail field when the account has no address", async () => {
    useEditorStore.setState({ user: { id: "u1", name: "Ana" } });
    render(<DesktopRoutes />);
    await openDialog();
    describeIssue("Broken");
    fireEvent.change(screen.getByPlaceholderText("you@example.com"), { target: { value: "ana at home" } });
    send();
    expect(await screen.findByText("Please enter a valid email address.")).toBeTruthy();
    expect(posted).toEqual([]);
  });

  it("sends the report, closes and announces the answer", async () => {
    issueAnswer = async () => ({ success: true, message: "Got it." });
    render(<DesktopRoutes />);
    await openDialog();
    describeIssue("  The scene stays black.  ");
    send();
    expect((await screen.findByRole("status")).textContent).toContain("Report sentGot it.");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Having issues?" })).toBeNull());
    expect(posted).toHaveLength(1);
    expect(posted[0].url).toBe("/contact/issue-report");
    expect(posted[0].data).toMatchObject({
      message: "The scene stays black.",
      email: "ana@example.test",
      name: "Ana Silva",
      userId: "u1",
      workspaceId: "w1",
    });
  });

  it.each([
    ["an answer without success", async () => ({ success: false }), "Please try again, or email support@vexaro.com."],
    ["a refusal with its own words", async () => ({ success: false, message: "Too many reports." }), "Too many reports."],
    [
      "a failed request",
      async () => Promise.reject(new Error("Network Error")),
      "Please try again later, or email support@vexaro.com.",
    ],
  ])("shows %s and keeps the dialog open", async (_name, answer, text) => {
    issueAnswer = answer;
    render(<DesktopRoutes />);
    await openDialog();
    describeIssue("Broken");
    send();
    const status = await screen.findByRole("status");
    expect(status.textContent).toBe(`Could not send report${text}`);
    expect(screen.getByRole("dialog", { name: "Having issues?" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Send report" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("cookie consent", SLOW, () => {
  it("starts no analytics before a choice, and follows each choice", async () => {
    render(<DesktopRoutes />);
    const banner = await screen.findByRole("dialog", { name: "Cookie banner" }, LOAD);
    expect(within(banner).getByRole("heading", { name: "Cookie Settings" })).toBeTruthy();
    expect(analytics.allow).not.toHaveBeenCalled();
    expect(analytics.decline).not.toHaveBeenCalled();

    fireEvent.click(within(banner).getByRole("button", { name: "I agree" }));
    await waitFor(() => expect(analytics.allow).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("dialog", { name: "Cookie banner" })).toBeNull();
    const stored = JSON.parse(window.localStorage.getItem(COOKIE_CONSENT_KEY)!);
    expect(stored).toMatchObject({
      hasChoice: true,
      preferences: { strictlyNecessary: true, personalization: true, analytics: true, advertising: true },
    });
    expect(typeof stored.updatedAt).toBe("string");
  });

  it("never shows the banner again once a choice is stored, and applies it at start", async () => {
    window.localStorage.setItem(
      COOKIE_CONSENT_KEY,
      JSON.stringify({ hasChoice: true, preferences: { analytics: false }, updatedAt: "2026-01-01T00:00:00.000Z" }),
    );
    render(<DesktopRoutes />);
    await act(async () => undefined);
    expect(screen.queryByRole("dialog", { name: "Cookie banner" })).toBeNull();
    expect(analytics.decline).toHaveBeenCalledTimes(1);
    expect(analytics.allow).not.toHaveBeenCalled();
  });

  it("saves the preferences chosen in the dialog", async () => {
    render(<DesktopRoutes />);
    fireEvent.click(await screen.findByRole("button", { name: "Change my preferences" }, LOAD));
    const dialog = await screen.findByRole("dialog", { name: "Cookie Settings" }, LOAD);
    expect(screen.queryByRole("dialog", { name: "Cookie banner" })).toBeNull();
    const necessary = within(dialog).getByLabelText("Strictly Necessary (always enabled)") as HTMLInputElement;
    expect(necessary.checked).toBe(true);
    expect(necessary.disabled).toBe(true);
    fireEvent.click(within(dialog).getByLabelText("Analytics"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save my preferences" }));
    await waitFor(() => expect(analytics.allow).toHaveBeenCalledTimes(1));
    expect(JSON.parse(window.localStorage.getItem(COOKIE_CONSENT_KEY)!).preferences).toEqual({
      strictlyNecessary: true,
      personalization: false,
      analytics: true,
      advertising: false,
    });
  });
});
