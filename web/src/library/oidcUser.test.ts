import { afterEach, describe, expect, it } from "vitest";
import { OIDC_USER_KEY, readStoredOidcUser } from "./oidcUser";

const NOW_MS = 1_700_000_000_000;
const NOW_S = NOW_MS / 1000;

afterEach(() => window.localStorage.clear());

describe("readStoredOidcUser", () => {
  it("reads the record under the authority and client id of the shell", () => {
    expect(OIDC_USER_KEY).toBe("oidc.user:https://auth.vexaro.com/realms/vexaro:vexaro-cloud-editor");
  });

  it.each<[string, unknown, boolean | undefined]>([
    ["a second in the past", NOW_S - 1, true],
    ["exactly now (not after now)", NOW_S, true],
    ["a fraction after now", NOW_S + 0.5, false],
    ["a second ahead", NOW_S + 1, false],
    ["absent: no flag", null, undefined],
  ])("expires_at %s", (_name, expiresAt, expired) => {
    window.localStorage.setItem(OIDC_USER_KEY, JSON.stringify({ access_token: "t", expires_at: expiresAt }));
    const user = readStoredOidcUser(NOW_MS);
    expect(user?.access_token).toBe("t");
    expect(user?.expired).toBe(expired);
  });

  it.each([
    ["no record", null],
    ["text that is not JSON", "{oops"],
    ["JSON that is no object", "[1,2]"],
  ])("%s reads as none", (_name, text) => {
    if (text !== null) window.localStorage.setItem(OIDC_USER_KEY, text);
    expect(readStoredOidcUser(NOW_MS)).toBeNull();
  });
});
