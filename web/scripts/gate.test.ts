// @vitest-environment node
// Which pages get the desktop flag, the signed-in user and the translation API.
import { describe, expect, it } from "vitest";
import { PAGE_HOST_GATE } from "./lib/gate";
import { builtScript, pageAt, TEST_SETTINGS, wrapped } from "./test-support/page";

// The location parts of a URL as written, without the URL parser's normalisation (which
// would turn 10.999.1.1 into an error and 192.168.1 into 192.168.0.1).
function at(url: string) {
  const [, protocol, hostname, port = ""] = /^([a-z]+:)\/\/(\[[^\]]*\]|[^/:]*)(:[0-9]+)?/i.exec(url)!;
  return { protocol, hostname, origin: protocol + "//" + hostname + port };
}

const TAB_ORIGINS = ["https://studio.partner.example", "https://tools.example:8443", "http://plain.example"];

describe("PAGE_HOST_GATE", () => {
  const cases: [url: string, release: boolean, developer: boolean][] = [
    // The platform domain and below it, any letter case, over https only.
    ["https://vexaro.test/", true, true],
    ["https://EDITOR.Vexaro.TEST/app", true, true],
    ["https://a.b.vexaro.test:8443/", true, true],
    ["http://editor.vexaro.test/", false, false],
    ["https://xvexaro.test/", false, false],
    ["https://vexaro.test.evil.example/", false, false],
    // Registered tab origins: the exact origin, over https.
    ["https://studio.partner.example/x", true, true],
    ["https://tools.example:8443/", true, true],
    ["https://tools.example/", false, false],
    ["https://sub.studio.partner.example/", false, false],
    ["http://plain.example/", false, false],
    // Loopback and private networks: developer builds only, http or https.
    ["http://localhost:3000/", false, true],
    ["https://localhost/", false, true],
    ["http://127.0.0.1:8080/", false, true],
    ["http://192.168.0.12/", false, true],
    ["http://10.0.0.5/", false, true],
    ["http://10.999.1.1/", false, true],
    ["http://172.16.0.5/", false, false],
    ["http://[::1]/", false, false],
    ["http://127.0.0.2/", false, false],
    ["http://localhost.example/", false, false],
    ["http://192.168.1/", false, false],
    ["ftp://localhost/", false, false],
  ];
  it.each(cases)("%s: release %s, developer %s", (url, release, developer) => {
    const settings = { platformDomain: "vexaro.test", tabOrigins: TAB_ORIGINS };
    expect(PAGE_HOST_GATE(at(url), { ...settings, developerHosts: false })).toBe(release);
    expect(PAGE_HOST_GATE(at(url), { ...settings, developerHosts: true })).toBe(developer);
  });

  it("admits nothing by domain when the domain is empty", () => {
    expect(PAGE_HOST_GATE(at("https://anything.example/"), { platformDomain: "", developerHosts: false, tabOrigins: [] })).toBe(false);
  });
});

describe("gated scripts as built", () => {
  async function flagOn(url: string, developerHosts: boolean, tabOrigins: string[] = []) {
    const dom = pageAt(url);
    dom.window.eval(wrapped(await builtScript("desktop_flag", { ...TEST_SETTINGS, developerHosts }), { __VEXARO_TAB_ORIGINS__: tabOrigins }));
    return dom.window.__VEXARO_DESKTOP__;
  }

  it("carries the build's domain and developer-host switch", async () => {
    expect(await flagOn("https://editor.vexaro.test/", false)).toBe(true);
    expect(await flagOn("https://editor.vexaro.com/", false)).toBeUndefined();
    expect(await flagOn("http://localhost:3000/", false)).toBeUndefined();
    expect(await flagOn("http://localhost:3000/", true)).toBe(true);
  });

  it("reads the tab origins the program declares around it", async () => {
    expect(await flagOn("https://studio.partner.example/", false, ["https://studio.partner.example"])).toBe(true);
    expect(await flagOn("https://studio.partner.example/", false, [])).toBeUndefined();
  });

  it("installs the translator only where the gate passes and none exists", async () => {
    const text = await builtScript("translator_polyfill");
    const run = (dom: ReturnType<typeof pageAt>) => dom.window.eval(wrapped(text, { __VEXARO_TAB_ORIGINS__: [] }));

    const platform = pageAt("https://editor.vexaro.test/");
    run(platform);
    expect(typeof (platform.window.Translator as { create?: unknown })?.create).toBe("function");

    const outside = pageAt("https://xvexaro.test/");
    run(outside);
    expect(outside.window.Translator).toBeUndefined();

    const own = pageAt("https://editor.vexaro.test/");
    const pagesTranslator = { mine: true };
    own.window.Translator = pagesTranslator;
    run(own);
    expect(own.window.Translator).toBe(pagesTranslator);
  });
});
