import type { AxiosRequestConfig } from "axios";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiClient } from "./apiClient";
import { OIDC_USER_KEY } from "./oidcUser";

let sent: AxiosRequestConfig[];

beforeEach(() => {
  sent = [];
  apiClient.defaults.adapter = async (config) => {
    sent.push(config);
    return { data: {}, status: 200, statusText: "OK", headers: {}, config };
  };
});

afterEach(() => window.localStorage.clear());

const authorization = (config: AxiosRequestConfig) =>
  (config.headers as { get(name: string): unknown }).get("Authorization");

describe("apiClient", () => {
  it.each([
    ["a path under the API base", "/users/getUser", "Bearer tok"],
    ["an absolute URL on the API's origin", "https://api.vexaro.com/users/getUser", "Bearer tok"],
    ["another origin", "https://evil.example/steal", undefined],
    ["the API host over http", "http://api.vexaro.com/users/getUser", undefined],
    ["a subdomain of the API host", "https://x.api.vexaro.com/users", undefined],
  ])("with a stored token, %s → %s", async (_name, url, header) => {
    window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "tok", expires_at: null }));
    await apiClient.get(url);
    expect(authorization(sent[0]) ?? undefined).toBe(header);
  });

  it("sends no Authorization header without a stored token", async () => {
    window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: null }));
    await apiClient.get("/users/getUser");
    expect(authorization(sent[0]) ?? undefined).toBeUndefined();
  });
});
