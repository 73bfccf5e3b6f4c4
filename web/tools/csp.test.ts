import { describe, expect, it } from "vitest";
import { contentSecurityPolicy, DEFAULT_POLICY_HOSTS, developerHostsFromEnv, insertPolicy, POLICY_MARKER, policyHostsFromEnv } from "./csp";

const hosts = {
  platformDomain: "example.test",
  analyticsHost: "analytics.example.org",
};

describe("contentSecurityPolicy", () => {
  it("allows each role's hosts under its directive", () => {
    expect(contentSecurityPolicy(hosts).split("; ")).toEqual([
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "img-src 'self' data: blob: asset: http://asset.localhost https:",
      "frame-src https://www.youtube-nocookie.com http://127.0.0.1:*",
      "connect-src ipc: http://ipc.localhost 'self' https://example.test https://*.example.test " +
        "https://localhost:* http://localhost:* ws://localhost:* wss://localhost:* " +
        "http://127.0.0.1:* https://analytics.example.org",
      "worker-src 'self' blob:",
    ]);
  });

  it("lets images come from loopback http only in builds with developer hosts", () => {
    const imgSrc = (developerHosts: boolean) =>
      contentSecurityPolicy(hosts, developerHosts).split("; ").find((d) => d.startsWith("img-src"));
    expect(imgSrc(true)).toBe("img-src 'self' data: blob: asset: http://asset.localhost https: http://127.0.0.1:* http://localhost:*");
    expect(imgSrc(false)).toBe("img-src 'self' data: blob: asset: http://asset.localhost https:");
  });

  it.each(["vexaro.com", "localhost:8443", "127.0.0.1:9000", "a-b.example"])("accepts the host %s", (host) => {
    expect(() => contentSecurityPolicy({ ...hosts, platformDomain: host })).not.toThrow();
  });

  it.each([
    "",
    "example.test; script-src *",
    "example.test 'unsafe-eval'",
    'example.test" onload="x',
    "https://example.test",
    "example.test/path",
    "*.example.test",
    "example.test:",
  ])("refuses the host %j", (host) => {
    expect(() => contentSecurityPolicy({ ...hosts, analyticsHost: host })).toThrow(/analyticsHost/);
  });
});

describe("policyHostsFromEnv", () => {
  it("takes set variables and falls back to the defaults for unset or empty ones", () => {
    expect(policyHostsFromEnv({ VEXARO_PLATFORM_DOMAIN: "example.test", VEXARO_ANALYTICS_HOST: "" })).toEqual({
      ...DEFAULT_POLICY_HOSTS,
      platformDomain: "example.test",
    });
  });
});

describe("developerHostsFromEnv", () => {
  it.each([
    ["true", true],
    ["ON", true],
    ["1", true],
    ["false", false],
    ["", false],
    [undefined, false],
  ])("%j → %s", (value, on) => {
    expect(developerHostsFromEnv({ VEXARO_DEVELOPER_HOSTS: value })).toBe(on);
  });
});

describe("insertPolicy", () => {
  it("fills the marker", () => {
    expect(insertPolicy(`<meta content="${POLICY_MARKER}">`, "default-src 'self'")).toBe(
      `<meta content="default-src 'self'">`,
    );
  });

  it.each([
    ["no marker", "<meta>"],
    ["two markers", `${POLICY_MARKER}${POLICY_MARKER}`],
  ])("refuses a document with %s", (_name, html) => {
    expect(() => insertPolicy(html, "default-src 'self'")).toThrow();
  });
});
