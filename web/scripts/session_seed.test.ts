// @vitest-environment node
// The seed script as built, run in a bare Node context whose window has a fake local storage.
import { runInNewContext } from "node:vm";
import { beforeAll, describe, expect, it } from "vitest";
import { builtScript, wrapped } from "./test-support/page";

const KEY = "oidc.user:https://auth.vexaro.test/realms/vexaro:desktop";

class FakeStorage {
  items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

let seedText: string;
let flagText: string;
beforeAll(async () => {
  seedText = await builtScript("session_seed");
  flagText = await builtScript("desktop_flag");
});

// `storage` is the page's local storage, or a function standing for a getter that throws.
function seed(url: string, key: string, record: string, storage: FakeStorage | (() => never)) {
  const { protocol, hostname, origin } = new URL(url);
  const window: Record<string, unknown> = { location: { protocol, hostname, origin } };
  if (storage instanceof FakeStorage) window.localStorage = storage;
  else Object.defineProperty(window, "localStorage", { get: storage });
  runInNewContext(
    wrapped(seedText, { __VEXARO_TAB_ORIGINS__: [], __VEXARO_SEED_KEY__: key, __VEXARO_SEED_RECORD__: record }),
    { window },
  );
  return window;
}

describe("session seed", () => {
  const incoming = JSON.stringify({ access_token: "new", expires_at: 2000 });
  const cases: [name: string, stored: string | null, kept: boolean][] = [
    ["nothing stored", null, false],
    ["empty text stored", "", false],
    ["a record expiring at the same time", JSON.stringify({ access_token: "old", expires_at: 2000 }), true],
    ["a record expiring later", JSON.stringify({ access_token: "old", expires_at: 2500 }), true],
    ["a record expiring earlier", JSON.stringify({ access_token: "old", expires_at: 1999 }), false],
    ["a record without expires_at", JSON.stringify({ access_token: "old" }), false],
    ["a record with a text expires_at", JSON.stringify({ access_token: "old", expires_at: "9999" }), false],
    ["text that is not JSON", "{not json", false],
    ["JSON null", "null", false],
  ];
  it.each(cases)("with %s the stored record is kept: %s", (_name, stored, kept) => {
    const storage = new FakeStorage();
    if (stored !== null) storage.items.set(KEY, stored);
    const window = seed("https://editor.vexaro.test/", KEY, incoming, storage);
    expect(window.__VEXARO_DESKTOP__).toBe(true);
    expect(storage.getItem(KEY)).toBe(kept ? stored : incoming);
  });

  // A record of another user never stays, however late it expires; the same user's
  // record refreshed by the page does.
  const record = (sub: string | undefined, expires_at: number) =>
    JSON.stringify({ access_token: `${sub}-${expires_at}`, expires_at, profile: sub === undefined ? {} : { sub } });
  const users: [name: string, stored: string, incoming: string, kept: boolean][] = [
    ["the same user, expiring later", record("user-1", 9000), record("user-1", 2000), true],
    ["another user, expiring later", record("user-1", 9000), record("user-2", 2000), false],
    ["another user, expiring at the same time", record("user-1", 2000), record("user-2", 2000), false],
    ["a stored record without a user", record(undefined, 9000), record("user-2", 2000), false],
    ["an incoming record without a user", record("user-1", 9000), record(undefined, 2000), false],
    ["neither with a user", record(undefined, 9000), record(undefined, 2000), true],
    ["a profile that is not an object", JSON.stringify({ expires_at: 9000, profile: "user-1" }), record("user-1", 2000), false],
  ];
  it.each(users)("with %s the stored record is kept: %s", (_name, stored, given, kept) => {
    const storage = new FakeStorage();
    storage.items.set(KEY, stored);
    seed("https://editor.vexaro.test/", KEY, given, storage);
    expect(storage.getItem(KEY)).toBe(kept ? stored : given);
  });

  it("replaces a stored record when the incoming one has no expires_at", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, JSON.stringify({ expires_at: 5000 }));
    const record = JSON.stringify({ access_token: "x" });
    seed("https://editor.vexaro.test/", KEY, record, storage);
    expect(storage.getItem(KEY)).toBe(record);
  });

  it("stores keys and records with quotes, backslashes and line breaks byte for byte", () => {
    const key = 'oidc.user:https://auth.vexaro.test/realms/"q"\\b\u2028:client\n"id';
    const record = JSON.stringify({
      access_token: 'a"b\\c\u2028d\u2029e</script>',
      expires_at: 1,
      profile: { name: "Zoë \u{1F600}", note: "line\nbreak" },
    });
    const storage = new FakeStorage();
    seed("https://editor.vexaro.test/", key, record, storage);
    expect([...storage.items]).toEqual([[key, record]]);
  });

  it("does nothing on a page outside the gate", () => {
    const storage = new FakeStorage();
    const window = seed("https://xvexaro.test/", KEY, incoming, storage);
    expect(window.__VEXARO_DESKTOP__).toBeUndefined();
    expect(storage.items.size).toBe(0);
  });

  it("keeps the flag and throws nothing when the page has no local storage", () => {
    const window = seed("https://editor.vexaro.test/", KEY, incoming, () => {
      throw new Error("SecurityError");
    });
    expect(window.__VEXARO_DESKTOP__).toBe(true);
  });
});

describe("desktop flag", () => {
  function flag(url: string, signedOutKey: string | null, storage: FakeStorage) {
    const { protocol, hostname, origin } = new URL(url);
    const window: Record<string, unknown> = { location: { protocol, hostname, origin }, localStorage: storage };
    runInNewContext(wrapped(flagText, { __VEXARO_TAB_ORIGINS__: [], __VEXARO_SIGNED_OUT_KEY__: signedOutKey }), { window });
    return window;
  }
  const stored = JSON.stringify({ access_token: "a", refresh_token: "r", expires_at: 9000, profile: { sub: "user-1" } });

  it("removes a record left by an earlier sign-in when nobody is signed in", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, stored);
    storage.items.set("page.own", "kept");
    const window = flag("https://editor.vexaro.test/", KEY, storage);
    expect(window.__VEXARO_DESKTOP__).toBe(true);
    expect([...storage.items]).toEqual([["page.own", "kept"]]);
  });

  it("leaves storage alone without a key, and on pages outside the gate", () => {
    for (const [url, key] of [
      ["https://editor.vexaro.test/", null],
      ["https://xvexaro.test/", KEY],
    ] as const) {
      const storage = new FakeStorage();
      storage.items.set(KEY, stored);
      flag(url, key, storage);
      expect(storage.getItem(KEY)).toBe(stored);
    }
  });
});
