import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The client as the page starts it, recording what it is told.
const client = vi.hoisted(() => {
  const calls: string[] = [];
  return {
    calls,
    opt_in_capturing: () => calls.push("opt in"),
    opt_out_capturing: () => calls.push("opt out"),
    get_distinct_id: () => "visitor",
    get_session_id: () => "recording",
  };
});
vi.mock("./posthogClient", () => ({ startPosthog: () => client }));

import { allowAnalytics, analyticsIds, declineAnalytics, resetAnalyticsForTests } from "./analytics";

const SETTINGS = { key: `phc_${"a1".repeat(21)}b`, host: "analytics.vexaro.test" };

beforeEach(() => {
  client.calls.length = 0;
});

afterEach(() => {
  resetAnalyticsForTests();
});

type Step = "allow" | "decline" | "loaded";

// Runs the choices in order; "loaded" waits until the client has finished loading.
async function run(steps: Step[]) {
  const pending: Promise<void>[] = [];
  for (const step of steps) {
    if (step === "allow") pending.push(allowAnalytics(SETTINGS));
    else if (step === "decline") declineAnalytics();
    else await Promise.all(pending);
  }
  await Promise.all(pending);
}

describe("analytics follows the latest choice, even one made while the client loads", () => {
  it.each<{ steps: Step[]; running: boolean; last: string }>([
    { steps: ["allow", "decline"], running: false, last: "opt out" },
    { steps: ["allow", "decline", "allow"], running: true, last: "opt in" },
    { steps: ["allow", "allow", "decline"], running: false, last: "opt out" },
    { steps: ["allow", "loaded", "decline"], running: false, last: "opt out" },
    { steps: ["allow", "loaded", "decline", "allow"], running: true, last: "opt in" },
    { steps: ["decline", "allow"], running: true, last: "opt in" },
  ])("$steps", async ({ steps, running, last }) => {
    await run(steps);
    expect(client.calls.at(-1)).toBe(last);
    expect(analyticsIds()).toEqual(running ? { distinctId: "visitor", sessionId: "recording" } : null);
  });

  it("never loads the client without a well-formed project key", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await allowAnalytics({ key: "phc_short", host: SETTINGS.host });
    expect(client.calls).toEqual([]);
    expect(analyticsIds()).toBeNull();
    expect(warn).toHaveBeenCalled();
  });
});
