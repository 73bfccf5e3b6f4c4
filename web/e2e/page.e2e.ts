// The built page in Chromium, with the program faked inside the page and every request
// answered here. A request nobody expected fails the test.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { type Browser, type BrowserContext, chromium, type Page, type Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import type { TabInfo } from "../src/desktop/types";
import { type AnswerSpec, installFakeBridge, type RecordedCall } from "./fakeBridge";
import { API_BASE, OIDC_USER_KEY, PAGE_ORIGIN, WEBSITE_BASE } from "./settings";

const distDir = inject("distDir");
const shotsDir = process.env.VEXARO_PAGE_SHOTS ?? path.join(os.tmpdir(), "vexaro-page-shots");
const BLOG_COVER = `${WEBSITE_BASE}/appPublicAssets/image/blog/what-are-gaussian-splats-og.png`;
const TUTORIAL_THUMBNAIL = `${WEBSITE_BASE}/appPublicAssets/image/learn/your-first-scene.jpg`;
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

const ANA = { signedIn: true, email: "ana@example.test", name: "Ana Silva" };
const OUT = { signedIn: false, email: null, name: null };
const ACCOUNT = {
  success: true,
  content: { user: { id: "u1", name: "Ana Silva", email: "ana@example.test" }, workspaceId: "w1" },
};

const tab = (id: number, extra: Partial<TabInfo> = {}): TabInfo => ({
  id,
  title: `Scene ${id}`,
  productType: "editor",
  url: "https://editor.vexaro.test/",
  asleep: false,
  loading: false,
  dirty: false,
  ...extra,
});

let browser: Browser;
let context: BrowserContext | null = null;
let unexpected: string[] = [];
let pageErrors: string[] = [];
// Requests that the current test refuses on purpose (a file that fails to load).
let refused: RegExp | null = null;

const launchChromium = (extraArgs: string[] = []) =>
  chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });

beforeAll(async () => {
  mkdirSync(shotsDir, { recursive: true });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  console.log(`page screenshots: ${shotsDir}`);
});

afterEach(async () => {
  await context?.close();
  context = null;
  expect(unexpected, "requests nobody expected").toEqual([]);
  expect(pageErrors, "uncaught errors in the page").toEqual([]);
  unexpected = [];
  pageErrors = [];
  refused = null;
});

const CORS = {
  "access-control-allow-origin": PAGE_ORIGIN,
  "access-control-allow-headers": "authorization",
  "access-control-allow-methods": "GET",
};

async function serve(route: Route): Promise<void> {
  const request = route.request();
  const url = new URL(request.url());
  if (refused?.test(url.href)) return route.abort("failed");
  if (url.origin === PAGE_ORIGIN) {
    const file = path.join(distDir, path.normalize(decodeURIComponent(url.pathname)));
    if (file.startsWith(distDir + path.sep) && existsSync(file)) return route.fulfill({ path: file });
  } else if (url.origin === API_BASE && url.pathname === "/users/getUser") {
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    return route.fulfill({ status: 200, headers: CORS, contentType: "application/json", body: JSON.stringify(ACCOUNT) });
  } else if (url.href === BLOG_COVER || url.href === TUTORIAL_THUMBNAIL) {
    const png = path.join(distDir, "appPublicAssets/svg/productLogos/editor-logo.png");
    return route.fulfill({ status: 200, contentType: "image/png", body: readFileSync(png) });
  }
  unexpected.push(`${request.method()} ${url.href}`);
  return route.abort("blockedbyclient");
}

interface ShellOptions {
  signedIn?: boolean;
  tabs?: TabInfo[];
  activeId?: number | null;
  answers?: Record<string, AnswerSpec | AnswerSpec[]>;
  viewport?: { width: number; height: number };
  userAgent?: string;
  colorScheme?: "light" | "dark";
  // Another browser than the shared one (started with other flags).
  browser?: Browser;
  // Requests to refuse, as if the file could not be loaded.
  refuse?: RegExp;
}

async function openShell(options: ShellOptions = {}): Promise<Page> {
  const { signedIn = true, tabs = [], activeId = null } = options;
  refused = options.refuse ?? null;
  context = await (options.browser ?? browser).newContext({
    viewport: options.viewport ?? { width: 1280, height: 800 },
    userAgent: options.userAgent ?? LINUX_UA,
    colorScheme: options.colorScheme ?? "light",
  });
  await context.route("**/*", serve);
  const ok = { value: null };
  const storage: Record<string, string> = signedIn
    ? { [OIDC_USER_KEY]: JSON.stringify({ access_token: "tok", expires_at: Date.now() / 1000 + 3600 }) }
    : {};
  await installFakeBridge(context, {
    storage,
    answers: {
      youtube_embed_origin: { value: "" },
      "plugin:window|is_maximized": { value: false },
      "plugin:window|is_fullscreen": { value: false },
      "plugin:window|start_dragging": ok,
      "plugin:window|toggle_maximize": ok,
      "plugin:window|minimize": ok,
      "plugin:window|close": ok,
      configure_auth: { value: signedIn ? ANA : OUT },
      tab_state: { value: { tabs, activeId } },
      report_install: ok,
      identify_install: ok,
      set_product_registry: ok,
      restore_tabs: ok,
      activate_tab: ok,
      close_tab: ok,
      reorder_tabs: ok,
      show_tab_menu: ok,
      show_new_tab_menu: ok,
      open_in_browser: ok,
      open_product_tab: { value: 1 },
      ...options.answers,
    },
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  await page.locator("header.tab-strip").waitFor();
  if (signedIn) await page.getByRole("heading", { level: 1 }).waitFor();
  return page;
}

const calls = (page: Page): Promise<RecordedCall[]> =>
  page.evaluate(() => (window as unknown as { __fake: { calls: RecordedCall[] } }).__fake.calls);
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __fake: { emit: (e: string, p: unknown) => void } }).__fake.emit(e, p), [
    event,
    payload,
  ] as const);
const release = (page: Page, cmd: string, index: number, spec: AnswerSpec) =>
  page.evaluate(
    ([c, i, s]) =>
      (window as unknown as { __fake: { release: (c: string, i: number, s: AnswerSpec) => void } }).__fake.release(
        c,
        i,
        s,
      ),
    [cmd, index, spec] as const,
  );
const heldCount = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as unknown as { __fake: { held: Record<string, unknown[]> } }).__fake.held[c]?.length ?? 0, cmd);
const tabLocator = (page: Page, id: number) => page.locator(`[data-tab-id="${id}"]`);
const tiles = (page: Page) => page.locator("button.product-tile");

describe("start", () => {
  it("makes its first calls in order, then restores and identifies once after sign-in", async () => {
    const page = await openShell();
    await expect.poll(async () => (await callsOf(page, "identify_install")).length).toBe(1);
    const names = (await calls(page)).map((c) => c.cmd);
    expect(names.slice(0, 9)).toEqual([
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
    expect(names.filter((n) => n === "restore_tabs")).toHaveLength(1);
    const registry = (await callsOf(page, "set_product_registry"))[0].args;
    expect(registry.authOrigin).toBe("https://auth.vexaro.test");
    expect((registry.products as { origin: string }[])[2].origin).toBe("https://editor.vexaro.test");
  });

  it("shows the sign-in screen, and neither restores nor loads the account, while signed out", async () => {
    const page = await openShell({ signedIn: false });
    await page.getByRole("button", { name: "Continue in browser" }).waitFor();
    await page.screenshot({ path: path.join(shotsDir, "signed-out.png") });
    const names = (await calls(page)).map((c) => c.cmd);
    expect(names).not.toContain("restore_tabs");
    expect(names).not.toContain("identify_install");
    expect(await page.getByRole("button", { name: "Home" }).count()).toBe(0);
    // The card's fonts load from index.html's preloads, each once.
    const fonts = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((e) => e.name.endsWith(".woff2"))
        .map((e) => [new URL(e.name).pathname, (e as PerformanceResourceTiming).initiatorType]),
    );
    expect(fonts).toHaveLength(3);
    expect(new Set(fonts.map(([file]) => file)).size).toBe(3);
    expect(fonts.every(([, initiator]) => initiator === "link")).toBe(true);
  });
});

describe("home launcher", () => {
  it("offers eight tiles with their logos and greets the account by first name", async () => {
    const page = await openShell();
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome back, Ana");
    expect(await tiles(page).count()).toBe(8);
    const logos = page.locator("button.product-tile img.product-logo");
    await expect
      .poll(() => logos.evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).naturalWidth > 0)))
      .toBe(true);
    expect(await logos.first().getAttribute("sizes")).toBe("110px");
  });

  // The word in each logo, as drawn on its tile: the height of its first capital letter
  // (none descends below the line) in CSS pixels.
  it("draws every tile's product name at the same size", async () => {
    const page = await openShell();
    const logos = page.locator("button.product-tile img.product-logo");
    await expect
      .poll(() => logos.evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)))
      .toBe(true);
    const capitals = await logos.evaluateAll((imgs) =>
      (imgs as HTMLImageElement[]).map((img) => {
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const g = canvas.getContext("2d")!;
        g.drawImage(img, 0, 0);
        const { data, width, height } = g.getImageData(0, 0, canvas.width, canvas.height);
        const ink = (x: number, y: number) => {
          const i = (y * width + x) * 4;
          return data[i + 3] > 128 && data[i] < 90 && data[i + 1] < 90 && data[i + 2] < 90;
        };
        const column = (x: number) => Array.from({ length: height }, (_, y) => y).filter((y) => ink(x, y));
        // The word starts right of the mark (its height is 0.72 of the image's).
        let x = Math.ceil(height * 0.75);
        while (x < width && column(x).length === 0) x++;
        let top = height;
        let bottom = -1;
        for (; x < width && column(x).length > 0; x++) {
          const rows = column(x);
          top = Math.min(top, rows[0]);
          bottom = Math.max(bottom, rows[rows.length - 1]);
        }
        const box = img.getBoundingClientRect();
        const scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
        return { logo: img.currentSrc.split("/").pop(), capital: Math.round((bottom - top + 1) * scale * 10) / 10 };
      }),
    );
    const sizes = capitals.map((c) => c.capital).sort((a, b) => a - b);
    const median = sizes[Math.floor(sizes.length / 2)];
    for (const c of capitals) expect(Math.abs(c.capital - median) / median, JSON.stringify(capitals)).toBeLessThan(0.15);
  });

  it("opens exactly one product on a double click", async () => {
    const page = await openShell({ answers: { open_product_tab: { hold: true } } });
    const editor = tiles(page).first();
    await editor.dblclick();
    await expect.poll(() => heldCount(page, "open_product_tab")).toBe(1);
    expect(await editor.isDisabled()).toBe(true);
    await page.waitForTimeout(100);
    expect(await callsOf(page, "open_product_tab")).toEqual([{ cmd: "open_product_tab", args: { productType: "editor" } }]);
    await release(page, "open_product_tab", 0, { value: 1 });
    await expect.poll(() => editor.isDisabled()).toBe(false);
  });

  it("shows a rejection's text and frees the tile", async () => {
    const page = await openShell({
      answers: { open_product_tab: { error: "Unknown product editor. Was the registry pushed?" } },
    });
    await tiles(page).first().click();
    const alert = page.getByRole("alert");
    await expect.poll(() => alert.textContent()).toBe("Could not open Editor: Unknown product editor. Was the registry pushed?");
    expect(await tiles(page).first().isDisabled()).toBe(false);
  });

  it.each([
    [1023, "below the tiles"],
    [1024, "beside the tiles, 320 px wide"],
  ])("at %i px the news column stands %s", async (width) => {
    const page = await openShell({ viewport: { width, height: 900 } });
    const grid = await page.locator(".product-tile-grid").boundingBox();
    const news = await page.locator("aside.news-aside").boundingBox();
    if (width < 1024) {
      expect(news!.y).toBeGreaterThanOrEqual(grid!.y + grid!.height);
    } else {
      expect(news!.x).toBeGreaterThanOrEqual(grid!.x + grid!.width);
      expect(news!.width).toBe(320);
      expect(news!.y).toBeLessThan(grid!.y);
    }
  });

  it("looks right in light and dark (screenshots)", async () => {
    const light = await openShell({ tabs: [tab(1, { title: "Lobby" }), tab(2, { title: "Gallery", dirty: true })], activeId: null });
    await light.waitForLoadState("networkidle");
    await light.screenshot({ path: path.join(shotsDir, "home-light.png") });
    expect(await light.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--primary-color").trim())).toBe(
      "#3F51B5",
    );
    await context!.close();

    const dark = await openShell({ colorScheme: "dark", tabs: [tab(1, { title: "Lobby" })], activeId: null });
    await dark.waitForLoadState("networkidle");
    await dark.screenshot({ path: path.join(shotsDir, "home-dark.png") });
    const theme = await dark.evaluate(() => ({
      dark: document.documentElement.classList.contains("dark"),
      primary: getComputedStyle(document.documentElement).getPropertyValue("--primary-color").trim(),
      highlight: getComputedStyle(document.documentElement).getPropertyValue("--highlight-bg").trim(),
    }));
    expect(theme).toEqual({ dark: true, primary: "#ffffff", highlight: "rgba(255, 255, 255, 0.16)" });
  });
});

describe("tab strip", () => {
  const threeTabs = [tab(1), tab(2, { dirty: true, title: "Draft" }), tab(3, { asleep: true, title: "Asleep" })];

  it("closes once on a middle click, on the tab or on its close button", async () => {
    const page = await openShell({ tabs: threeTabs, activeId: 1 });
    await tabLocator(page, 3).click({ button: "middle" });
    await tabLocator(page, 1).getByRole("button", { name: "Close Scene 1" }).click({ button: "middle" });
    await page.waitForTimeout(100);
    expect((await callsOf(page, "close_tab")).map((c) => c.args)).toEqual([{ id: 3 }, { id: 1 }]);
    expect(await callsOf(page, "activate_tab")).toEqual([]);
  });

  it("closes without activating on a left click of the close button, and activates on the tab", async () => {
    const page = await openShell({ tabs: threeTabs, activeId: 1 });
    await tabLocator(page, 1).getByRole("button", { name: "Close Scene 1" }).click();
    await tabLocator(page, 3).locator(".tab-title").click();
    await page.getByRole("button", { name: "Home" }).click();
    await page.waitForTimeout(50);
    const sent = (await calls(page)).filter((c) => ["close_tab", "activate_tab"].includes(c.cmd));
    expect(sent).toEqual([
      { cmd: "close_tab", args: { id: 1 } },
      { cmd: "activate_tab", args: { id: 3 } },
      { cmd: "activate_tab", args: { id: null } },
    ]);
  });

  it("sends the click's coordinates with the tab menu and the new-tab menu", async () => {
    const page = await openShell({ tabs: threeTabs, activeId: 1 });
    const box = (await tabLocator(page, 2).boundingBox())!;
    const x = Math.round(box.x + 30);
    const y = Math.round(box.y + 10);
    await page.mouse.click(x, y, { button: "right" });
    const plus = (await page.getByRole("button", { name: "New tab" }).boundingBox())!;
    await page.mouse.click(Math.round(plus.x + 5), Math.round(plus.y + 6));
    await expect.poll(async () => (await callsOf(page, "show_new_tab_menu")).length).toBe(1);
    expect((await callsOf(page, "show_tab_menu")).map((c) => c.args)).toEqual([{ id: 2, x, y }]);
    expect((await callsOf(page, "show_new_tab_menu"))[0].args).toEqual({
      x: Math.round(plus.x + 5),
      y: Math.round(plus.y + 6),
    });
  });

  it("shows a dirty tab's dot until its close button is hovered, and a clean tab's close button only on hover", async () => {
    const page = await openShell({ tabs: threeTabs, activeId: 1 });
    const visible = (selector: string) =>
      page.locator(selector).evaluate((el) => {
        const style = getComputedStyle(el);
        return style.visibility === "visible" && style.display !== "none";
      });
    const dirtyClose = '[data-tab-id="2"] .tab-close';
    expect(await visible('[data-tab-id="1"] .tab-close-x')).toBe(true);
    expect(await visible(dirtyClose)).toBe(true);
    expect(await visible(`${dirtyClose} .tab-dirty-dot`)).toBe(true);
    expect(await visible(`${dirtyClose} .tab-close-x`)).toBe(false);
    expect(await visible('[data-tab-id="3"] .tab-close')).toBe(false);

    await page.locator(dirtyClose).hover();
    expect(await visible(`${dirtyClose} .tab-dirty-dot`)).toBe(false);
    expect(await visible(`${dirtyClose} .tab-close-x`)).toBe(true);
    await tabLocator(page, 3).hover();
    expect(await visible('[data-tab-id="3"] .tab-close')).toBe(true);
  });

  // Room for tabs at a window width: the strip's 8 px inset, Home (34 px), the list's 4 px
  // margin, the New tab button (28 px), 2 px between the list's items and a filler of at
  // least 40 px; the tabs share the rest evenly between 110 and 220 px.
  const tabWidth = (windowWidth: number, count: number) =>
    Math.min(220, Math.max(110, (windowWidth - 8 - 34 - 4 - 28 - 40 - 2 * count) / count));
  it.each([
    [1600, 1, 220, false],
    [1600, 3, 220, false],
    [1600, 12, 121.83, false],
    [1600, 20, 110, true],
    [800, 1, 220, false],
    [800, 3, 220, false],
    [800, 12, 110, true],
    [800, 20, 110, true],
  ])("at %i px gives each of %i tabs %f px (scrolling: %s), whatever their titles", async (width, count, expected, scrolls) => {
    expect(tabWidth(width, count)).toBeCloseTo(expected, 1);
    const titles = ["A", "A title of forty-eight characters, cut at its end", "Scene"];
    const many = Array.from({ length: count }, (_, i) => tab(i + 1, { title: titles[i % titles.length] }));
    const page = await openShell({ tabs: many, activeId: 1, viewport: { width, height: 700 } });
    await tabLocator(page, count).waitFor({ state: "attached" });
    await page.screenshot({ path: path.join(shotsDir, `strip-${width}-${count}.png`), clip: { x: 0, y: 0, width, height: 60 } });
    const widths = await page.locator(".tab").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
    expect(widths).toHaveLength(count);
    for (const w of widths) expect(w).toBeCloseTo(expected, 1);
    const list = await page.locator(".tab-list").evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    expect(list.scroll > list.client).toBe(scrolls);
    const home = await page.getByRole("button", { name: "Home" }).boundingBox();
    const filler = (await page.locator(".strip-filler").boundingBox())!;
    expect(filler.width).toBeGreaterThanOrEqual(40);
    expect(filler.x + filler.width).toBe(width);
    if (scrolls) {
      await page.locator(".tab-list").evaluate((el) => el.scrollTo({ left: el.scrollWidth }));
      expect(await page.getByRole("button", { name: "Home" }).boundingBox()).toEqual(home);
      expect(await page.locator(".strip-filler").boundingBox()).toEqual(filler);
    }
  });

  // The active tab shows whole between the list's left end and New tab, which shows whole
  // in the list where a click reaches it.
  const inSight = (page: Page, id: number) =>
    page.evaluate((id) => {
      const box = (e: Element | null) => e?.getBoundingClientRect();
      const list = box(document.querySelector(".tab-list"))!;
      const plus = box(document.querySelector(".strip-new-tab"))!;
      const active = document.querySelector(".tab.active");
      const tab = box(active);
      const hit = document.elementFromPoint(plus.x + plus.width / 2, plus.y + plus.height / 2);
      return (
        !!tab && Number((active as HTMLElement).dataset.tabId) === id &&
        tab.left >= list.left - 0.5 && tab.right <= plus.left + 0.5 &&
        plus.left >= list.left && plus.right <= list.right + 0.5 && !!hit?.closest(".strip-new-tab")
      );
    }, id);

  it.each([1024, 1600])("keeps the active tab and New tab in sight at %i px, and scrolls the list with the wheel", async (width) => {
    const many = Array.from({ length: 20 }, (_, i) => tab(i + 1));
    const page = await openShell({ tabs: many, activeId: 20, viewport: { width, height: 700 } });
    await expect.poll(() => inSight(page, 20)).toBe(true);
    await emit(page, "tabs://state", { tabs: many, activeId: 1 });
    await expect.poll(() => inSight(page, 1)).toBe(true);
    await emit(page, "tabs://state", { tabs: many, activeId: 15 });
    await expect.poll(() => inSight(page, 15)).toBe(true);
    // Scrolled to the end, the tab left of what shows becomes active, then loses its left
    // neighbour: it would slide out of sight.
    await emit(page, "tabs://state", { tabs: many, activeId: 20 });
    await expect.poll(() => inSight(page, 20)).toBe(true);
    await emit(page, "tabs://state", { tabs: many, activeId: 8 });
    await expect.poll(() => inSight(page, 8)).toBe(true);
    const fewer = many.filter((t) => t.id !== 7);
    await emit(page, "tabs://state", { tabs: fewer, activeId: 8 });
    await expect.poll(() => inSight(page, 8)).toBe(true);
    await emit(page, "tabs://state", { tabs: fewer, activeId: 20 });
    await page.setViewportSize({ width: 800, height: 700 });
    await expect.poll(() => inSight(page, 20)).toBe(true);
    await page.screenshot({ path: path.join(shotsDir, `strip-in-sight-${width}.png`), clip: { x: 0, y: 0, width: 800, height: 60 } });

    const scrollLeft = () => page.locator(".tab-list").evaluate((el) => el.scrollLeft);
    const before = await scrollLeft();
    const list = (await page.locator(".tab-list").boundingBox())!;
    await page.mouse.move(list.x + 100, list.y + list.height / 2);
    await page.mouse.wheel(0, -300);
    await expect.poll(scrollLeft).toBeLessThan(before);
    await page.getByRole("button", { name: "New tab" }).click();
    await expect.poll(async () => (await callsOf(page, "show_new_tab_menu")).length).toBe(1);
  });

  it("follows tabs://state and reorders by dragging", async () => {
    const page = await openShell({ tabs: [tab(1)], activeId: 1 });
    await emit(page, "tabs://state", { tabs: [tab(1), tab(2), tab(3, { loading: true })], activeId: 3 });
    await tabLocator(page, 3).waitFor();
    await tabLocator(page, 3).dragTo(tabLocator(page, 1));
    await expect.poll(async () => (await callsOf(page, "reorder_tabs")).map((c) => c.args)).toEqual([{ ids: [3, 1, 2] }]);
  });

  it("moves the window from its own background and maximises on a double press", async () => {
    const page = await openShell({ tabs: [tab(1)], activeId: 1 });
    const filler = (await page.locator(".strip-filler").boundingBox())!;
    await page.mouse.click(filler.x + 20, filler.y + 10);
    await tabLocator(page, 1).click();
    await page.mouse.dblclick(filler.x + 20, filler.y + 10);
    await page.waitForTimeout(50);
    const names = (await calls(page)).map((c) => c.cmd).filter((n) => /start_dragging|toggle_maximize/.test(n));
    expect(names).toEqual(["plugin:window|start_dragging", "plugin:window|start_dragging", "plugin:window|toggle_maximize"]);
  });
});

describe("window controls", () => {
  it("draws none on Linux and keeps the 8 px inset", async () => {
    const page = await openShell();
    expect(await page.getByRole("button", { name: "Minimise" }).count()).toBe(0);
    expect(await page.locator("header.tab-strip").evaluate((el) => getComputedStyle(el).paddingLeft)).toBe("8px");
  });

  it("on Windows applies only the latest window-state answer when answers arrive out of order", async () => {
    const page = await openShell({
      userAgent: WINDOWS_UA,
      answers: { "plugin:window|is_maximized": [{ value: false }, { hold: true }] },
    });
    const maximise = page.getByRole("button", { name: "Maximise" });
    await maximise.waitFor();
    // Each resize starts a refresh whose maximised answer is held here.
    await page.setViewportSize({ width: 1200, height: 800 });
    await expect.poll(() => heldCount(page, "plugin:window|is_maximized")).toBeGreaterThan(0);
    await page.setViewportSize({ width: 1100, height: 800 });
    await expect.poll(() => heldCount(page, "plugin:window|is_maximized")).toBeGreaterThan(1);
    const held = await heldCount(page, "plugin:window|is_maximized");
    await release(page, "plugin:window|is_maximized", held - 1, { value: true });
    await page.getByRole("button", { name: "Restore" }).waitFor();
    for (let i = 0; i < held - 1; i++) await release(page, "plugin:window|is_maximized", i, { value: false });
    await page.waitForTimeout(100);
    expect(await page.getByRole("button", { name: "Restore" }).count()).toBe(1);

    await page.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Minimise" }).click();
    await expect.poll(async () => (await calls(page)).map((c) => c.cmd).filter((n) => /close|minimize/.test(n))).toEqual([
      "plugin:window|close",
      "plugin:window|minimize",
    ]);
  });
});

// Software rendering of the background scene makes these pages slow on small machines.
describe("sign-in screen", { timeout: 90_000 }, () => {
  const SCENE_SCRIPT = /\/assets\/SignInBackgroundScene-[\w-]+\.js$/;
  const READY = [
    "Sign in to Vexaro",
    "Open your browser to sign in and unlock the desktop launcher.",
    "This opens your browser, so your password manager, two-factor codes, and any existing session all work as they normally do.",
  ];
  const WAITING = ["Waiting for sign in…", "Finish signing in there, then come back. This window updates itself."];
  const signInButton = (page: Page) => page.getByRole("button", { name: "Continue in browser" });
  const sceneCanvas = (page: Page) => page.locator("canvas.sign-in-scene-canvas");
  const cardTexts = (page: Page) =>
    page.locator(".sign-in-card").evaluate((card) =>
      [...card.querySelectorAll("h1, p")].map((el) => el.textContent).filter((text) => text),
    );
  const sceneScriptLoads = (page: Page) =>
    page.evaluate(
      (pattern) => performance.getEntriesByType("resource").filter((e) => new RegExp(pattern).test(e.name)).length,
      SCENE_SCRIPT.source,
    );

  // Looks at a part of the screen as drawn: the brightest channel, the share of pixels
  // brighter than the scene's clear colour, and the largest gap between two channels.
  async function looks(page: Page, clip: { x: number; y: number; width: number; height: number }) {
    const png = await page.screenshot({ clip });
    return page.evaluate(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const { data } = context.getImageData(0, 0, image.width, image.height);
      let brightest = 0;
      let lit = 0;
      let colour = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        brightest = Math.max(brightest, r, g, b);
        if (Math.max(r, g, b) > 24) lit += 1;
        colour = Math.max(colour, Math.max(r, g, b) - Math.min(r, g, b));
      }
      return { brightest, lit: lit / (data.length / 4), colour };
    }, png.toString("base64"));
  }
  const LEFT_OF_CARD = { x: 0, y: 60, width: 360, height: 700 };

  it("goes from Ready to Waiting to the launcher, which then loads the account", async () => {
    const page = await openShell({ signedIn: false, answers: { sign_in: { hold: true } } });
    await signInButton(page).waitFor();
    expect(await cardTexts(page)).toEqual(READY);
    await page.screenshot({ path: path.join(shotsDir, "sign-in-ready.png") });
    const tokens: (string | undefined)[] = [];
    page.on("request", (r) => {
      if (r.url() === `${API_BASE}/users/getUser` && r.method() === "GET") tokens.push(r.headers().authorization);
    });

    await signInButton(page).click();
    await page.getByText("Waiting for sign in…").waitFor();
    expect(await cardTexts(page)).toEqual(WAITING);
    expect(await signInButton(page).count()).toBe(0);
    await page.screenshot({ path: path.join(shotsDir, "sign-in-waiting.png") });

    // The program mirrors the session into the page, then sign_in answers.
    await page.evaluate(
      ([key, value]) => window.localStorage.setItem(key, value),
      [OIDC_USER_KEY, JSON.stringify({ access_token: "tok", expires_at: Date.now() / 1000 + 3600 })] as const,
    );
    await release(page, "sign_in", 0, { value: ANA });
    await page.getByRole("heading", { level: 1, name: "Welcome back, Ana" }).waitFor();
    expect(await page.locator(".sign-in-screen").count()).toBe(0);
    expect(await callsOf(page, "identify_install")).toHaveLength(1);
    expect(await callsOf(page, "restore_tabs")).toHaveLength(1);
    expect(tokens).toEqual(["Bearer tok"]);
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("still shows the launcher when the session never reaches the page, and says so", async () => {
    const page = await openShell({ signedIn: false, answers: { sign_in: { value: ANA, delay: 200 } } });
    const tokens: (string | undefined)[] = [];
    page.on("request", (r) => {
      if (r.url() === `${API_BASE}/users/getUser` && r.method() === "GET") tokens.push(r.headers().authorization);
    });
    await signInButton(page).click();
    await page.getByRole("button", { name: "Home" }).waitFor();
    expect(await page.locator(".sign-in-screen").count()).toBe(0);
    const alert = page.getByRole("alert");
    await alert.waitFor({ timeout: 10_000 });
    expect(await alert.textContent()).toBe(
      "Signed in, but the session never reached this window: localStorage has no oidc.user entry after 5s. " +
        "The configure_auth eval did not run or wrote a different key.",
    );
    await expect.poll(() => tokens, { timeout: 10_000 }).toEqual([undefined]);
  });

  it("comes back to Ready with a refused sign-in's text, shown as text, and can start again", async () => {
    const refusal = "Sign-in failed: <b>access_denied</b>";
    const page = await openShell({ signedIn: false, answers: { sign_in: { hold: true } } });
    await signInButton(page).click();
    await page.getByText("Waiting for sign in…").waitFor();
    await release(page, "sign_in", 0, { error: refusal });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe(refusal);
    expect(await alert.locator("b").count()).toBe(0);
    expect(await cardTexts(page)).toEqual([...READY, refusal]);
    const button = (await signInButton(page).boundingBox())!;
    const line = (await alert.boundingBox())!;
    expect(line.y).toBeGreaterThan(button.y + button.height);
    await page.screenshot({ path: path.join(shotsDir, "sign-in-refused.png") });

    await signInButton(page).click();
    await page.getByText("Waiting for sign in…").waitFor();
    expect(await alert.count()).toBe(0);
    expect(await callsOf(page, "sign_in")).toHaveLength(2);
  });

  it("loads the background scene from its own script once, and draws it whenever the screen shows", async () => {
    const page = await openShell();
    await page.waitForLoadState("networkidle");
    expect(await sceneScriptLoads(page)).toBe(0);

    await emit(page, "vexaro://auth-changed", OUT);
    await sceneCanvas(page).waitFor();
    await expect.poll(async () => (await looks(page, LEFT_OF_CARD)).lit, { timeout: 30_000 }).toBeGreaterThan(0.02);
    const drawn = await looks(page, LEFT_OF_CARD);
    expect(drawn.colour).toBeGreaterThan(40);
    await page.screenshot({ path: path.join(shotsDir, "sign-in-scene.png") });

    await emit(page, "vexaro://auth-changed", ANA);
    await page.getByRole("heading", { name: "Welcome back, Ana" }).waitFor();
    expect(await sceneCanvas(page).count()).toBe(0);
    await emit(page, "vexaro://auth-changed", OUT);
    await sceneCanvas(page).waitFor();
    await expect.poll(async () => (await looks(page, LEFT_OF_CARD)).lit, { timeout: 30_000 }).toBeGreaterThan(0.02);
    expect(await sceneScriptLoads(page)).toBe(1);
    // Each sign-in of the run asks the program to restore the saved tabs.
    expect(await callsOf(page, "restore_tabs")).toHaveLength(2);
  });

  it("turns the scene grey in dark mode", async () => {
    const page = await openShell({ signedIn: false, colorScheme: "dark" });
    await sceneCanvas(page).waitFor();
    await expect.poll(async () => (await looks(page, LEFT_OF_CARD)).lit, { timeout: 30_000 }).toBeGreaterThan(0.02);
    expect((await looks(page, LEFT_OF_CARD)).colour).toBeLessThanOrEqual(6);
    await page.screenshot({ path: path.join(shotsDir, "sign-in-dark.png") });
  });

  it.each([
    [360, 16],
    [639, 16],
    [640, 24],
    [1280, 24],
  ])("at %i px wide keeps the card %i px from the edges, at most 28 rem wide", async (width, inset) => {
    const page = await openShell({ signedIn: false, viewport: { width, height: 700 } });
    const screenBox = (await page.locator(".sign-in-screen").boundingBox())!;
    const card = (await page.locator(".sign-in-card").boundingBox())!;
    expect(card.width).toBe(Math.min(448, width - 2 * inset));
    expect(card.x - screenBox.x).toBe((width - card.width) / 2);
    expect(Math.abs(card.y + card.height / 2 - (screenBox.y + screenBox.height / 2))).toBeLessThanOrEqual(1);
    expect(screenBox.y).toBe(44);
  });

  it.each([
    ["3D graphics are disabled", { args: ["--disable-3d-apis"] }],
    ["the scene's script cannot be loaded", { refuse: /\/assets\/SignInBackgroundScene-/ }],
  ])("shows the card on black without the scene when %s", async (_name, setup) => {
    const other = "args" in setup ? await launchChromium(setup.args) : undefined;
    try {
      const page = await openShell({
        signedIn: false,
        browser: other,
        refuse: "refuse" in setup ? setup.refuse : undefined,
        answers: { sign_in: { hold: true } },
      });
      await signInButton(page).waitFor();
      await page.waitForLoadState("networkidle");
      await page.waitForTimeout(300);
      expect(await sceneCanvas(page).count()).toBe(0);
      expect((await looks(page, LEFT_OF_CARD)).brightest).toBe(0);
      await signInButton(page).click();
      await page.getByText("Waiting for sign in…").waitFor();
    } finally {
      await context?.close();
      context = null;
      await other?.close();
    }
  });
});
