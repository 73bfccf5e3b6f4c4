import { describe, expect, it } from "vitest";
import { domainSuffixes, expireCookies, NO_CHOICE, parseConsent, removeDeclinedCookies } from "./cookieConsent";

describe("parseConsent", () => {
  it.each<[string, string | null, unknown]>([
    ["nothing stored", null, NO_CHOICE],
    ["text that is not JSON", "{nope", NO_CHOICE],
    ["JSON that is no object", "[true]", NO_CHOICE],
    [
      "flags that are not flags read as false; strictly necessary is always on",
      JSON.stringify({
        hasChoice: true,
        preferences: { strictlyNecessary: false, personalization: "yes", analytics: true, advertising: 1 },
        updatedAt: "2026-01-02T03:04:05.000Z",
      }),
      {
        hasChoice: true,
        preferences: { strictlyNecessary: true, personalization: false, analytics: true, advertising: false },
        updatedAt: "2026-01-02T03:04:05.000Z",
      },
    ],
    [
      "a choice that is not a flag is no choice",
      JSON.stringify({ hasChoice: "true", preferences: null, updatedAt: 5 }),
      NO_CHOICE,
    ],
  ])("%s", (_name, text, record) => {
    expect(parseConsent(text)).toEqual(record);
  });
});

describe("cookie clean-up", () => {
  // jsdom's document lives at http://localhost:3000/ by default; the tests need a host
  // with suffixes, so they record what would be set instead.
  function fakeDocument(cookies: string, href: string) {
    const written: string[] = [];
    const url = new URL(href);
    const doc = {
      location: { pathname: url.pathname, hostname: url.hostname },
      get cookie() {
        return cookies;
      },
      set cookie(value: string) {
        written.push(value);
      },
    } as unknown as Document;
    return { doc, written };
  }

  it("lists every domain suffix of the host", () => {
    expect(domainSuffixes("app.eu.vexaro.com")).toEqual(["app.eu.vexaro.com", "eu.vexaro.com", "vexaro.com", "com"]);
  });

  it('"Reject all" expires every "_ga" cookie under "/" and the current path, for the host and each suffix', () => {
    const { doc, written } = fakeDocument("_ga=1; theme=dark; _ga_XYZ=2; _fbp=3", "https://app.vexaro.com/learn/x");
    removeDeclinedCookies({ strictlyNecessary: true, personalization: false, analytics: false, advertising: false }, doc);
    const ga = written.filter((w) => w.startsWith("_ga="));
    const expected = (path: string) => [
      `_ga=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=${path}; SameSite=Lax`,
      ...["app.vexaro.com", ".app.vexaro.com", "vexaro.com", ".vexaro.com", "com", ".com"].map(
        (d) => `_ga=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=${path}; domain=${d}; SameSite=Lax`,
      ),
    ];
    expect(ga).toEqual([...expected("/"), ...expected("/learn/x")]);
    expect(written.some((w) => w.startsWith("_ga_XYZ="))).toBe(true);
    expect(written.some((w) => w.startsWith("_fbp="))).toBe(true);
    expect(written.some((w) => w.startsWith("theme="))).toBe(false);
  });

  it("keeps the cookies of allowed categories", () => {
    const { doc, written } = fakeDocument("_ga=1; _ph_key=2; _gcl_au=3", "https://vexaro.com/");
    removeDeclinedCookies({ strictlyNecessary: true, personalization: false, analytics: true, advertising: false }, doc);
    expect(new Set(written.map((w) => w.split("=")[0]))).toEqual(new Set(["_gcl_au"]));
  });

  it("writes nothing when no cookie matches", () => {
    const { doc, written } = fakeDocument("", "https://vexaro.com/");
    expireCookies(["_ga"], doc);
    expect(written).toEqual([]);
  });
});
