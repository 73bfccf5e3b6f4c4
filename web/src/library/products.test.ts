import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

// The website's URL as a build with these settings makes it.
async function websiteUrl(base: string, developerHosts: boolean) {
  vi.stubEnv("VITE_WEBSITE_BASE", base);
  vi.stubEnv("VITE_DEVELOPER_HOSTS", String(developerHosts));
  vi.resetModules();
  const { getProductUrl } = await import("./products");
  return getProductUrl("website", { environment: "production", devHost: "localhost", route: "/docs" });
}

describe("the website's URL keeps the configured scheme only where developer hosts are on", () => {
  it.each([
    { base: "http://127.0.0.1:47890", developerHosts: true, url: "http://127.0.0.1:47890/docs" },
    { base: "http://localhost:8080/", developerHosts: true, url: "http://localhost:8080/docs" },
    { base: "https://vexaro.test", developerHosts: true, url: "https://vexaro.test/docs" },
    { base: "http://127.0.0.1:47890", developerHosts: false, url: "https://127.0.0.1:47890/docs" },
    { base: "http://vexaro.com", developerHosts: false, url: "https://vexaro.com/docs" },
    { base: "https://vexaro.com", developerHosts: false, url: "https://vexaro.com/docs" },
  ])("$base, developer hosts $developerHosts → $url", async ({ base, developerHosts, url }) => {
    expect(await websiteUrl(base, developerHosts)).toBe(url);
  });

  it("leaves every other product on https", async () => {
    vi.stubEnv("VITE_WEBSITE_BASE", "http://127.0.0.1:47890");
    vi.stubEnv("VITE_DEVELOPER_HOSTS", "true");
    vi.resetModules();
    const { getProductUrl } = await import("./products");
    expect(getProductUrl("editor", { environment: "production", devHost: "localhost" })).toMatch(/^https:\/\/editor\./);
  });
});
