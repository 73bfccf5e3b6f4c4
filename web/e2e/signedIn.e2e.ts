// The signed-in pages in Chromium: the frame (sidebar, header, account menu), the notices
// on Home, the issue report, cookie consent and analytics, Learn, Docs and Changelog. The program is faked
// inside the page; the API, the website, the analytics service and the video player are
// answered here, and any other request fails the test.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { type Browser, type BrowserContext, chromium, type Page, type Request, type Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { type AnswerSpec, installFakeBridge, type RecordedCall } from "./fakeBridge";
import { ANALYTICS_HOST, API_BASE, OIDC_USER_KEY, PAGE_ORIGIN, WEBSITE_BASE } from "./settings";

const distDir = inject("distDir");
const shotsDir = process.env.VEXARO_PAGE_SHOTS ?? path.join(os.tmpdir(), "vexaro-page-shots");
const ANA = { signedIn: true, email: "ana@example.test", name: "Ana Silva" };
const ACCOUNT = {
  success: true,
  content: {
    user: { id: "u1", name: "Ana Silva", email: "ana@example.test", activeWorkspaceId: "w1" },
    workspaceId: "w1",
    activeWorkspaceName: "Studio",
    workspaceSubscriptionPlanType: "free",
  },
};
const COOKIE_CONSENT_KEY = "vexaro_cookie_consent_v1";
const WEBSITE_LOCALE_KEY = "vexaro-website-locale";
const PNG = readFileSync(path.join(distDir, "appPublicAssets/svg/productLogos/editor-logo-h48.webp"));

// `hang`: the request is never answered.
type Answer = { status?: number; json?: unknown; body?: string; contentType?: string; hang?: boolean };

let browser: Browser;
let context: BrowserContext | null = null;
let unexpected: string[] = [];
let pageErrors: string[] = [];
let analyticsRequests: string[] = [];
let apiRequests: { method: string; path: string; body: unknown }[] = [];
// The website's files (path → answer) and the API's answers (method + path → answer).
let website: Record<string, Answer> = {};
let api: Record<string, Answer> = {};

beforeAll(async () => {
  mkdirSync(shotsDir, { recursive: true });
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking"],
  });
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  expect(unexpected, "requests nobody expected").toEqual([]);
  expect(pageErrors, "uncaught errors in the page").toEqual([]);
  unexpected = [];
  pageErrors = [];
  analyticsRequests = [];
  apiRequests = [];
  website = {};
  api = {};
});

const cors = (request: Request) => ({
  "access-control-allow-origin": PAGE_ORIGIN,
  "access-control-allow-headers": "authorization, content-type",
  "access-control-allow-methods": "GET, POST",
  vary: "origin",
  ...(request.method() === "OPTIONS" ? {} : {}),
});

function reply(route: Route, answer: Answer) {
  const request = route.request();
  return route.fulfill({
    status: answer.status ?? 200,
    headers: cors(request),
    contentType: answer.contentType ?? (answer.json !== undefined ? "application/json" : "text/plain"),
    body: answer.json !== undefined ? JSON.stringify(answer.json) : (answer.body ?? ""),
  });
}

async function serve(route: Route): Promise<void> {
  const request = route.request();
  const url = new URL(request.url());
  if (url.origin === PAGE_ORIGIN) {
    const file = path.join(distDir, path.normalize(decodeURIComponent(url.pathname)));
    if (file.startsWith(distDir + path.sep) && existsSync(file)) return route.fulfill({ path: file });
  } else if (url.origin === API_BASE) {
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors(request) });
    const key = `${request.method()} ${url.pathname}`;
    const body = request.postData();
    apiRequests.push({ method: request.method(), path: url.pathname, body: body ? JSON.parse(body) : undefined });
    if (key === "GET /users/getUser") return reply(route, { json: ACCOUNT });
    if (api[key]?.hang) return;
    if (api[key]) return reply(route, api[key]);
  } else if (url.origin === WEBSITE_BASE) {
    if (url.pathname.startsWith("/appPublicAssets/image/")) return route.fulfill({ contentType: "image/webp", body: PNG });
    return reply(route, website[url.pathname] ?? { status: 404, body: "not found" });
  } else if (url.hostname === ANALYTICS_HOST) {
    analyticsRequests.push(`${request.method()} ${url.pathname}`);
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors(request) });
    return reply(route, { json: {} });
  } else if (url.origin === "https://www.youtube-nocookie.com") {
    return route.fulfill({ contentType: "text/html", body: "<!doctype html><title>player</title><body>player</body>" });
  }
  unexpected.push(`${request.method()} ${url.href}`);
  return route.abort("blockedbyclient");
}

interface ShellOptions {
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  storage?: Record<string, string>;
  answers?: Record<string, AnswerSpec | AnswerSpec[]>;
}

async function openShell(options: ShellOptions = {}): Promise<Page> {
  context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 800 },
    colorScheme: options.colorScheme ?? "light",
  });
  await context.route("**/*", serve);
  const ok = { value: null };
  await installFakeBridge(context, {
    storage: {
      [OIDC_USER_KEY]: JSON.stringify({ access_token: "tok", expires_at: Date.now() / 1000 + 3600 }),
      ...options.storage,
    },
    answers: {
      youtube_embed_origin: { error: "Command youtube_embed_origin not found" },
      "plugin:window|is_maximized": { value: false },
      "plugin:window|is_fullscreen": { value: false },
      "plugin:app|version": { value: "0.1.46" },
      configure_auth: { value: ANA },
      tab_state: { value: { tabs: [], activeId: null } },
      report_install: ok,
      identify_install: ok,
      set_product_registry: ok,
      restore_tabs: ok,
      open_in_browser: ok,
      set_app_theme: ok,
      ...options.answers,
    },
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  await page.getByRole("heading", { level: 1, name: "Welcome back, Ana" }).waitFor();
  return page;
}

// "rgb(r, g, b)" or "rgba(r, g, b, a)" (opaque colours only) as channels 0 to 255.
function channels(css: string): number[] {
  const parts = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(css);
  if (!parts || (parts[4] !== undefined && Number(parts[4]) !== 1)) throw new Error(`not an opaque colour: ${css}`);
  return parts.slice(1, 4).map(Number);
}

function contrastRatio(a: string, b: string): number {
  const luminance = (css: string) => {
    const [r, g, bl] = channels(css).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const calls = (page: Page): Promise<RecordedCall[]> =>
  page.evaluate(() => (window as unknown as { __fake: { calls: RecordedCall[] } }).__fake.calls);
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd);
const sidebar = (page: Page) => page.locator("nav.sidebar");
const entry = (page: Page, name: string) => sidebar(page).getByRole("link", { name, exact: true });
const banner = (page: Page) => page.getByRole("dialog", { name: "Cookie banner" });
const NO_CHOICE_YET = {};
const DECLINED = {
  [COOKIE_CONSENT_KEY]: JSON.stringify({
    hasChoice: true,
    preferences: { strictlyNecessary: true, personalization: false, analytics: false, advertising: false },
    updatedAt: "2026-01-01T00:00:00.000Z",
  }),
};

describe("signed-in frame", () => {
  it("lays out header, sidebar and content, and selects the entry of the route", async () => {
    const page = await openShell({ storage: DECLINED });
    await page.getByText("Version 0.1.46").waitFor();
    const header = (await page.locator("header.shared-header").boundingBox())!;
    const nav = (await sidebar(page).boundingBox())!;
    const content = (await page.locator("main.sidebar-content").boundingBox())!;
    expect([header.y, header.height]).toEqual([44, 71]);
    expect([nav.x, nav.y, nav.width]).toEqual([0, 115, 240]);
    expect([content.x, content.y, content.width]).toEqual([240, 115, 1040]);
    expect(content.y + content.height).toBe(800);
    expect(await page.locator(".header-logo img").evaluate((img) => img.getBoundingClientRect().width)).toBe(95);
    expect(await page.getByRole("button", { name: "Account menu" }).boundingBox()).toMatchObject({ width: 48, height: 48 });
    expect(await page.getByTitle("Click to manage workspaces").textContent()).toBe("Studio");
    const current = () => sidebar(page).locator('[aria-current="page"]').textContent();
    expect(await current()).toBe("Home");
    await page.screenshot({ path: path.join(shotsDir, "signed-in-home.png") });

    for (const [name, heading] of [
      ["Learn", "Learn"],
      ["Changelog", "Changelog"],
      ["Docs", "Vexaro Editor documentation"],
      ["Home", "Welcome back, Ana"],
    ]) {
      await entry(page, name).click();
      await page.getByRole("heading", { level: 1, name: heading }).waitFor();
      expect(await current()).toBe(name);
    }
  });

  it("below 1024 px slides the sidebar in over the content from the menu button", async () => {
    const page = await openShell({ storage: DECLINED, viewport: { width: 1023, height: 700 } });
    expect(await sidebar(page).isVisible()).toBe(false);
    expect(await page.getByTitle("Click to manage workspaces").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Account menu" }).boundingBox()).toMatchObject({ width: 40, height: 40 });
    const content = (await page.locator("main.sidebar-content").boundingBox())!;
    expect([content.x, content.width]).toEqual([0, 1023]);

    await page.getByRole("button", { name: "Open menu" }).click();
    await expect.poll(async () => (await sidebar(page).boundingBox())?.x).toBe(0);
    const overlay = page.getByRole("button", { name: "Close menu overlay" });
    expect(await overlay.boundingBox()).toMatchObject({ x: 0, y: 115, width: 1023 });
    await page.screenshot({ path: path.join(shotsDir, "signed-in-narrow-menu.png") });
    await overlay.click({ position: { x: 900, y: 300 } });
    await expect.poll(() => sidebar(page).isVisible()).toBe(false);

    await page.getByRole("button", { name: "Open menu" }).click();
    await entry(page, "Changelog").click();
    await page.getByRole("heading", { level: 1, name: "Changelog" }).waitFor();
    await expect.poll(() => sidebar(page).isVisible()).toBe(false);
    expect(await overlay.count()).toBe(0);
  });

  // WCAG contrast of the avatar's initials against its own background, as drawn.
  it.each(["light", "dark"] as const)("draws the account avatar's initials readably in the %s theme", async (colorScheme) => {
    const page = await openShell({ storage: DECLINED, colorScheme });
    const avatar = page.getByRole("button", { name: "Account menu" });
    expect(await avatar.textContent()).toBe("AS");
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(colorScheme === "dark");
    const { color, background } = await avatar.evaluate((element) => {
      const style = getComputedStyle(element);
      return { color: style.color, background: style.backgroundColor };
    });
    const ratio = contrastRatio(color, background);
    expect(ratio, `${color} on ${background}`).toBeGreaterThanOrEqual(4.5);
  });

  it("signs out from the account menu through the unsaved-changes question", async () => {
    const page = await openShell({
      storage: DECLINED,
      answers: { confirm_unsaved: [{ value: false }, { value: true }], sign_out: { value: null } },
    });
    for (let i = 0; i < 2; i++) {
      await page.getByRole("button", { name: "Account menu" }).click();
      await page.getByRole("menuitem", { name: "Sign Out" }).click();
    }
    await expect.poll(async () => (await callsOf(page, "sign_out")).length).toBe(1);
    expect((await callsOf(page, "confirm_unsaved")).map((c) => c.args)).toEqual([
      { action: "Signing out" },
      { action: "Signing out" },
    ]);
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Dark mode" }).click();
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Upgrade plan" }).click();
    await expect.poll(async () => (await callsOf(page, "open_in_browser")).map((c) => c.args)).toEqual([
      { url: "https://editor.vexaro.test/upgrade" },
    ]);
    expect((await callsOf(page, "set_app_theme")).map((c) => c.args)).toEqual([{ theme: "dark" }]);
  });
});

describe("Manage Workspaces", () => {
  it("shows a failed list in the dialog, with a way to try again", async () => {
    api["GET /workspace/list"] = { status: 502, body: "bad gateway" };
    const page = await openShell({ storage: DECLINED });
    await page.getByTitle("Click to manage workspaces").click();
    const dialog = page.getByRole("dialog", { name: "Manage Workspaces" });
    await dialog.getByRole("alert").getByText("The workspaces could not be loaded: Request failed with status code 502").waitFor();
    expect(await dialog.getByText("Loading workspaces…").count()).toBe(0);
    api["GET /workspace/list"] = { json: { success: true, content: [{ id: "w1", name: "Studio" }] } };
    await dialog.getByRole("button", { name: "Try again" }).click();
    await dialog.getByRole("button", { name: "Studio" }).waitFor();
    expect(await dialog.getByRole("alert").count()).toBe(0);
  });
});

describe("the file-type notice", () => {
  // Three of the six types belong to another viewer.
  const TYPES = [
    ["ply", "public.polygon-file-format", false],
    ["splat", "com.vexaro.splat", true],
    ["spz", "com.vexaro.spz", true],
    ["ksplat", "com.vexaro.ksplat", true],
    ["sog", "com.vexaro.sog", false],
    ["glb", "org.khronos.glb", false],
  ] as const;
  const rows = TYPES.map(([extension, contentType, ours]) => ({
    extension,
    contentType,
    current: ours ? "com.vexaro.desktop" : "org.gnome.Viewer",
    ours,
  }));
  const notice = (page: Page) => page.locator(".file-association-banner");

  it("asks the system for the other viewer's types, says when nothing changed, and stays away once dismissed", async () => {
    const page = await openShell({
      storage: DECLINED,
      answers: {
        distribution_channel: { value: "direct" },
        "plugin:updater|check": { value: null },
        preview_default_handler_state: { value: rows },
        preview_claim_default_handlers: { value: rows, delay: 300 },
      },
    });
    await notice(page).waitFor();
    expect(await notice(page).locator(".notice-bar-sentence").textContent()).toBe(
      "Open 3D files with Vexaro: .ply, .sog, .glb. Your desktop opens some of these with a viewer that cannot read gaussian splats.",
    );
    // Above the greeting, 16 px apart.
    const bar = (await notice(page).boundingBox())!;
    const greeting = (await page.locator(".launcher-grid").boundingBox())!;
    expect(greeting.y - (bar.y + bar.height)).toBe(16);

    await notice(page).getByRole("button", { name: "Use Vexaro" }).click();
    const asking = notice(page).getByRole("button", { name: "Asking the system…" });
    expect(await asking.isDisabled()).toBe(true);
    await notice(page).getByText("The system did not change the default application.", { exact: false }).waitFor();
    expect(await notice(page).locator(".notice-bar-detail").textContent()).toBe(
      "The system did not change the default application. You can also set it in your file manager, under Open With.",
    );
    expect(await notice(page).getByRole("button", { name: "Use Vexaro" }).isEnabled()).toBe(true);
    expect((await callsOf(page, "preview_claim_default_handlers")).map((c) => c.args)).toEqual([
      { contentTypes: ["public.polygon-file-format", "com.vexaro.sog", "org.khronos.glb"] },
    ]);
    await page.screenshot({ path: path.join(shotsDir, "file-type-notice.png") });

    await notice(page).getByRole("button", { name: "Dismiss" }).click();
    expect(await notice(page).count()).toBe(0);
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Welcome back, Ana" }).waitFor();
    await page.waitForTimeout(300);
    expect(await notice(page).count()).toBe(0);
    expect(await callsOf(page, "preview_default_handler_state")).toEqual([]);
  });
});

describe("issue report", () => {
  const openReport = async (page: Page) => {
    await page.getByRole("button", { name: "Having issues?" }).click();
    const dialog = page.getByRole("dialog", { name: "Having issues?" });
    await dialog.waitFor();
    await dialog.getByRole("textbox").fill("The scene stays black.");
    await dialog.getByRole("button", { name: "Send report" }).click();
    return dialog;
  };

  it("sends the report with the page's facts and closes on success", async () => {
    api["POST /contact/issue-report"] = { json: { success: true } };
    const page = await openShell({ storage: DECLINED });
    const dialog = await openReport(page);
    await page.getByRole("status").getByText("Thank you, our team will look into it.").waitFor();
    await dialog.waitFor({ state: "detached" });
    const sent = apiRequests.filter((r) => r.path === "/contact/issue-report");
    expect(sent).toHaveLength(1);
    expect(Object.keys(sent[0].body as object)).toEqual([
      "message",
      "email",
      "name",
      "userId",
      "workspaceId",
      "pageUrl",
      "userAgent",
      "screenSize",
    ]);
    expect(sent[0].body).toMatchObject({ message: "The scene stays black.", screenSize: "1280x800" });
  });

  it("leaves the tab strip in reach and gives up on an API that never answers", async () => {
    api["POST /contact/issue-report"] = { hang: true };
    const page = await openShell({ storage: DECLINED });
    const dialog = await openReport(page);
    await dialog.getByRole("button", { name: "Sending..." }).waitFor();
    // What a click on Home would hit while the report is on its way.
    const home = (await page.getByRole("button", { name: "Home", exact: true }).boundingBox())!;
    expect(
      await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label"), [
        home.x + home.width / 2,
        home.y + home.height / 2,
      ]),
    ).toBe("Home");
    await page.getByRole("status").getByText("Please try again later, or email support@vexaro.com.").waitFor({ timeout: 45_000 });
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Send report" }).isEnabled()).toBe(true);
  });

  it("closes with Escape while sending and says nothing of the abandoned report", async () => {
    api["POST /contact/issue-report"] = { hang: true };
    const page = await openShell({ storage: DECLINED });
    const dialog = await openReport(page);
    await dialog.getByRole("button", { name: "Sending..." }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    // Opened again, the dialog starts afresh and can send.
    api["POST /contact/issue-report"] = { json: { success: true } };
    await openReport(page);
    await page.getByRole("status").getByText("Thank you, our team will look into it.").waitFor();
    expect(await page.getByText("Could not send report").count()).toBe(0);
  });

  it("shows a failed report and keeps the dialog open", async () => {
    api["POST /contact/issue-report"] = { status: 500, json: { success: false } };
    const page = await openShell({ storage: DECLINED });
    const dialog = await openReport(page);
    await page.getByRole("status").getByText("Please try again later, or email support@vexaro.com.").waitFor();
    await page.screenshot({ path: path.join(shotsDir, "issue-report-failed.png") });
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Send report" }).isEnabled()).toBe(true);
  });
});

describe("cookie consent", () => {
  it("sends nothing to analytics before a choice, and starts it on consent", { timeout: 120_000 }, async () => {
    const page = await openShell({ storage: NO_CHOICE_YET });
    await banner(page).waitFor();
    const box = (await banner(page).boundingBox())!;
    expect(box.width).toBeLessThanOrEqual(420);
    expect([1280 - (box.x + box.width), 800 - (box.y + box.height)]).toEqual([20, 20]);
    await page.screenshot({ path: path.join(shotsDir, "cookie-banner.png") });
    await page.waitForLoadState("networkidle");
    await page.waitForTimeout(500);
    expect(analyticsRequests).toEqual([]);

    await banner(page).getByRole("button", { name: "I agree" }).click();
    // The client may ask for its settings before it sends its first batch: wait for the batch.
    await expect.poll(() => analyticsRequests.some((r) => r.startsWith("POST ")), { timeout: 15_000 }).toBe(true);
    expect(await banner(page).count()).toBe(0);
    // Everything the analytics client needed came with the page.
    const scripts = await page.evaluate(() =>
      performance.getEntriesByType("resource").filter((e) => (e as PerformanceResourceTiming).initiatorType === "script").map((e) => e.name),
    );
    expect(scripts.filter((s) => !s.startsWith(`${PAGE_ORIGIN}/`))).toEqual([]);

    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Welcome back, Ana" }).waitFor();
    await page.waitForTimeout(300);
    expect(await banner(page).count()).toBe(0);
  });

  it("never starts analytics when declined, and fits the banner to narrow windows", async () => {
    const page = await openShell({ storage: NO_CHOICE_YET, viewport: { width: 700, height: 700 } });
    await banner(page).waitFor();
    const box = (await banner(page).boundingBox())!;
    expect([box.x, 700 - (box.x + box.width), 700 - (box.y + box.height)]).toEqual([12, 12, 12]);
    await banner(page).getByRole("button", { name: "I decline" }).click();
    await page.waitForTimeout(800);
    expect(analyticsRequests).toEqual([]);
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)!), COOKIE_CONSENT_KEY);
    expect(stored.preferences).toEqual({ strictlyNecessary: true, personalization: false, analytics: false, advertising: false });
  });
});

describe("Learn", () => {
  it("routes from the index to a video and back, playing through the privacy-enhanced player", async () => {
    const page = await openShell({ storage: DECLINED });
    await entry(page, "Learn").click();
    await page.getByRole("heading", { level: 1, name: "Learn" }).waitFor();
    await page.getByRole("region", { name: "Interactions and Logic" }).getByRole("button", { name: "Watch the playlist" }).click();
    await page.getByRole("heading", { level: 1, name: "Triggers and actions" }).waitFor();
    const frame = page.getByTitle("YouTube video player");
    expect(await frame.getAttribute("src")).toBe("https://www.youtube-nocookie.com/embed/Vy2vXq6iJ5k?autoplay=1");
    const more = (await page.getByRole("complementary", { name: "More in this playlist" }).boundingBox())!;
    expect(more.width).toBe(300);
    await page.screenshot({ path: path.join(shotsDir, "learn-video.png") });
    await page.getByRole("complementary").getByRole("link", { name: /Variables and conditions/ }).click();
    await page.getByRole("heading", { level: 1, name: "Variables and conditions" }).waitFor();
    await page.getByRole("link", { name: "Back to Learn Page" }).click();
    await page.getByRole("heading", { level: 1, name: "Learn" }).waitFor();
  });
});

describe("Docs", () => {
  const manifest = [
    {
      id: "start",
      name: "Getting started",
      articles: [
        { slug: "install", title: "Installing", description: "Get the editor running.", categoryId: "start", markdownFile: "install.md", nextSlug: "scenes" },
        { slug: "scenes", title: "Scenes", description: "Build a scene.", categoryId: "start", markdownFile: "/shared/scenes.md", prevSlug: "install" },
      ],
    },
  ];
  const install = "Intro.\n\n## Requirements\n\nA splat viewer needs WebGL2.\n\n## Splat import\n\nDrop a splat file.\n\n## Splat export\n\nSplat again.\n";

  it("falls back from Portuguese to English, searches sections and opens an article", async () => {
    website["/docs/editor/posts/index.json"] = { json: manifest };
    website["/docs/editor/posts/install.md"] = { body: install };
    website["/shared/scenes.md"] = { body: "## Splat scenes\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<script>alert(1)</script>\n" };
    const page = await openShell({ storage: { ...DECLINED, [WEBSITE_LOCALE_KEY]: "pt" } });
    await entry(page, "Docs").click();
    await page.getByRole("link", { name: /Installing/ }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("pt-PT");

    const field = page.getByRole("searchbox");
    await field.fill("splat");
    await page.getByText(/^\d+ resultados$/).waitFor();
    const results = page.locator(".docs-search-results li");
    const texts = await results.allTextContents();
    expect(texts.filter((t) => t.startsWith("Installing"))).toHaveLength(2);
    expect(await page.getByText("3 resultados").count()).toBe(1);
    expect(await results.locator("mark").first().textContent()).toMatch(/^splat$/i);
    await page.screenshot({ path: path.join(shotsDir, "docs-search.png") });

    await field.fill("nothing-like-this");
    await page.getByText('Sem resultados para "nothing-like-this".').waitFor();

    await field.fill("splat scenes");
    await results.first().getByRole("link").click();
    await page.getByRole("heading", { level: 2, name: "Splat scenes" }).waitFor();
    expect(await page.locator(".markdown-body table").count()).toBe(1);
    expect(await page.locator(".markdown-body script").count()).toBe(0);
    const paths = (await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name))).filter((n) =>
      n.startsWith("https://vexaro.test/"),
    );
    expect(paths).toContain("https://vexaro.test/pt/docs/editor/posts/index.json");
    expect(paths).toContain("https://vexaro.test/docs/editor/posts/install.md");
  });

  it("says an article is too large instead of reading all of it", async () => {
    website["/docs/editor/posts/index.json"] = { json: manifest };
    website["/docs/editor/posts/install.md"] = { body: "A paragraph of an article that never ends.\n\n".repeat(200_000) };
    const page = await openShell({ storage: DECLINED });
    await entry(page, "Docs").click();
    await page.getByRole("link", { name: /Installing/ }).click();
    await page.getByRole("alert").getByText("This article is too large to show: it is over 1 MiB.").waitFor();
    await page.getByRole("link", { name: "Back to docs" }).waitFor();
  });

  it("redirects /docs to the editor's docs and shows a failed load", async () => {
    const page = await openShell({ storage: DECLINED });
    await entry(page, "Docs").click();
    await page.getByText("Documentation could not be loaded. Try again later.").waitFor();
    expect(await sidebar(page).locator('[aria-current="page"]').textContent()).toBe("Docs");
  });
});

describe("Changelog", () => {
  it("groups entries by month, newest first, and filters by month", async () => {
    website["/changelog/index.json"] = {
      json: [
        { id: "1", date: "2025-03-01", title: "Splat cropping", summary: "Crop splats.", kind: "new", products: ["splats"] },
        { id: "2", date: "2025-03-31", title: "Faster loading", summary: "Quicker.", kind: "improved" },
        { id: "3", date: "2025-01-10", title: "Old viewer", summary: "Gone.", kind: "removed" },
        { id: "4", date: "2025-02-30", title: "Not a day", summary: "x", kind: "new" },
        { id: "5", date: "2025-01-11", title: "Odd", summary: "x", kind: "changed" },
      ],
    };
    const page = await openShell({ storage: DECLINED });
    await entry(page, "Changelog").click();
    await page.getByRole("heading", { level: 2, name: "March 2025" }).waitFor();
    const groups = await page.locator(".changelog-month-group").evaluateAll((sections) =>
      sections.map((s) => [s.querySelector("h2")!.textContent, [...s.querySelectorAll("h3")].map((h) => h.textContent)]),
    );
    expect(groups).toEqual([
      ["March 2025", ["Faster loading", "Splat cropping"]],
      ["January 2025", ["Old viewer"]],
    ]);
    expect(await page.locator(".changelog-entry time").allTextContents()).toEqual(["Mar 31", "Mar 1", "Jan 10"]);
    await page.screenshot({ path: path.join(shotsDir, "changelog.png") });

    await page.locator(".changelog-month .p-dropdown").click();
    const options = page.locator(".p-dropdown-panel").getByRole("option");
    expect(await options.allTextContents()).toEqual(["March 2025", "January 2025"]);
    await options.filter({ hasText: "January 2025" }).click();
    await expect.poll(() => page.locator(".changelog-entry h3").allTextContents()).toEqual(["Old viewer"]);
  });

  it("offers only months with entries, however far apart, and keeps every entry", async () => {
    website["/changelog/index.json"] = {
      json: [
        { id: "x", date: "9999-12-31", title: "Far ahead", summary: "A typo.", kind: "new" },
        { id: "x", date: "2205-06-01", title: "Also ahead", summary: "Another.", kind: "fixed" },
        { id: "x", date: "0100-01-01", title: "Long ago", summary: "Old.", kind: "removed" },
        { id: "x", date: "0042-07-04", title: "Before 100", summary: "Older.", kind: "improved" },
      ],
    };
    const page = await openShell({ storage: DECLINED });
    await entry(page, "Changelog").click();
    await page.getByRole("heading", { level: 2, name: "December 9999" }).waitFor();
    expect(await page.locator(".changelog-entry h3").allTextContents()).toEqual(["Far ahead", "Also ahead", "Long ago", "Before 100"]);
    await page.locator(".changelog-month .p-dropdown").click();
    const options = page.locator(".p-dropdown-panel").getByRole("option");
    await options.first().waitFor();
    expect(await options.allTextContents()).toEqual(["December 9999", "June 2205", "January 100", "July 42"]);
    await options.filter({ hasText: "July 42" }).click();
    await expect.poll(() => page.locator(".changelog-entry h3").allTextContents()).toEqual(["Before 100"]);
  });
});
