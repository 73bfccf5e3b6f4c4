// The person's cookie choice, kept in local storage, and the clean-up of the cookies of
// the categories they declined.
import { COOKIE_CONSENT_KEY } from "../../desktop/constants";

export interface CookiePreferences {
  strictlyNecessary: true;
  personalization: boolean;
  analytics: boolean;
  advertising: boolean;
}

export interface CookieConsentRecord {
  hasChoice: boolean;
  preferences: CookiePreferences;
  updatedAt: string | null;
}

export type OptionalPreferences = Omit<CookiePreferences, "strictlyNecessary">;

export const NO_CHOICE: CookieConsentRecord = {
  hasChoice: false,
  preferences: { strictlyNecessary: true, personalization: false, analytics: false, advertising: false },
  updatedAt: null,
};

export const ANALYTICS_COOKIE_PREFIXES = ["_ga", "_gid", "_gat", "_hj", "_pk_", "_ph_"] as const;
export const ADVERTISING_COOKIE_PREFIXES = ["_gcl_", "_fbp", "_fbc", "__oppref"] as const;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Anything that is not a flag reads as false; strictly necessary cookies are always on.
export function normalisePreferences(value: unknown): CookiePreferences {
  const from = isObject(value) ? value : {};
  const flag = (name: string) => from[name] === true;
  return {
    strictlyNecessary: true,
    personalization: flag("personalization"),
    analytics: flag("analytics"),
    advertising: flag("advertising"),
  };
}

export function parseConsent(text: string | null): CookieConsentRecord {
  if (text === null) return NO_CHOICE;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return NO_CHOICE;
  }
  if (!isObject(value)) return NO_CHOICE;
  return {
    hasChoice: value.hasChoice === true,
    preferences: normalisePreferences(value.preferences),
    updatedAt: typeof value.updatedAt === "string" ? value.updatedAt : null,
  };
}

export function readConsent(): CookieConsentRecord {
  try {
    return parseConsent(window.localStorage.getItem(COOKIE_CONSENT_KEY));
  } catch {
    return NO_CHOICE;
  }
}

export function writeConsent(record: CookieConsentRecord): void {
  try {
    window.localStorage.setItem(COOKIE_CONSENT_KEY, JSON.stringify(record));
  } catch {
    // Storage full or refused: the choice holds for this page's life only.
  }
}

export function choice(preferences: OptionalPreferences, now: Date = new Date()): CookieConsentRecord {
  return { hasChoice: true, preferences: normalisePreferences(preferences), updatedAt: now.toISOString() };
}

// "a.b.example.com" → ["a.b.example.com", "b.example.com", "example.com", "com"].
export function domainSuffixes(hostname: string): string[] {
  const labels = hostname.split(".").filter(Boolean);
  return labels.map((_, i) => labels.slice(i).join("."));
}

// Every cookie visible to the page whose name starts with one of the prefixes is expired
// for "/" and the current path, without a domain and for each domain suffix of the host.
export function expireCookies(prefixes: readonly string[], doc: Document = document): void {
  const names = doc.cookie
    .split(";")
    .map((pair) => pair.split("=")[0].trim())
    .filter((name) => name && prefixes.some((prefix) => name.startsWith(prefix)));
  if (names.length === 0) return;
  const { pathname, hostname } = doc.location ?? window.location;
  const paths = [...new Set(["/", pathname || "/"])];
  const domains = domainSuffixes(hostname).flatMap((d) => [d, `.${d}`]);
  for (const name of names) {
    for (const path of paths) {
      const base = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=${path}`;
      doc.cookie = `${base}; SameSite=Lax`;
      for (const domain of domains) doc.cookie = `${base}; domain=${domain}; SameSite=Lax`;
    }
  }
}

export function removeDeclinedCookies(preferences: CookiePreferences, doc: Document = document): void {
  if (!preferences.analytics) expireCookies(ANALYTICS_COOKIE_PREFIXES, doc);
  if (!preferences.advertising) expireCookies(ADVERTISING_COOKIE_PREFIXES, doc);
}
