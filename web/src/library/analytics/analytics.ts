// The product-analytics client, started only with the person's consent. Its script is
// loaded once, on the first consent; declining later only opts it out.
import type { PostHog } from "posthog-js";
import { ANALYTICS_HOST, ANALYTICS_KEY } from "../../settings";

// A project key: the service's 4-character prefix, then 43 letters and digits.
const PROJECT_KEY = /^[A-Za-z0-9_]{4}[A-Za-z0-9]{43}$/;

export const analyticsHostUrl = () => `https://${ANALYTICS_HOST}`;

export interface AnalyticsSettings {
  key: string;
  host: string;
}

let loading: Promise<PostHog | null> | null = null;
let client: PostHog | null = null;
let running = false;
// The person's latest choice. The client loads asynchronously, so a decline can arrive
// while an earlier consent is still waiting for it: the choice is read again once the
// client is there, and the latest one wins.
let allowed = false;

export function isProjectKey(key: string): boolean {
  return PROJECT_KEY.test(key);
}

async function load(settings: AnalyticsSettings): Promise<PostHog | null> {
  if (!isProjectKey(settings.key)) {
    console.warn("[vexaro-desktop] analytics is not configured: no valid project key");
    return null;
  }
  const { startPosthog } = await import("./posthogClient");
  client = startPosthog(settings.key, `https://${settings.host}`);
  return client;
}

export async function allowAnalytics(settings: AnalyticsSettings = { key: ANALYTICS_KEY, host: ANALYTICS_HOST }) {
  allowed = true;
  loading ??= load(settings).catch((error: unknown) => {
    console.error("[vexaro-desktop] analytics could not start:", error);
    return null;
  });
  const loaded = await loading;
  if (!loaded) return;
  if (!allowed) {
    // Declined while loading. The client may remember an opt-in of an earlier run.
    loaded.opt_out_capturing();
    return;
  }
  if (running) return;
  loaded.opt_in_capturing();
  running = true;
}

export function declineAnalytics(): void {
  allowed = false;
  running = false;
  client?.opt_out_capturing();
}

// The visitor and recording ids while analytics runs; null otherwise.
export function analyticsIds(): { distinctId: string; sessionId: string | null } | null {
  if (!running || !client) return null;
  const sessionId = client.get_session_id();
  return { distinctId: client.get_distinct_id(), sessionId: sessionId || null };
}

// Tests only: forget the loaded client.
export function resetAnalyticsForTests(): void {
  loading = null;
  client = null;
  running = false;
  allowed = false;
}
