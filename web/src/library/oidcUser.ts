// The signed-in user that the program mirrors into the page's local storage.
import { SIGN_IN_AUTHORITY, SIGN_IN_CLIENT_ID } from "../desktop/constants";

export interface OidcUserRecord {
  access_token: string | null;
  expires_at: number | null;
  id_token: string | null;
  profile: Record<string, unknown> | null;
  refresh_token: string | null;
  scope: string | null;
  session_state: string | null;
  token_type: string | null;
}

export interface StoredOidcUser extends Partial<OidcUserRecord> {
  // Set only when the record has expires_at.
  expired?: boolean;
}

export const OIDC_USER_KEY = `oidc.user:${SIGN_IN_AUTHORITY}:${SIGN_IN_CLIENT_ID}`;

// The stored record, or null when there is none (or it is not a JSON object).
export function readStoredOidcUser(nowMs: number = Date.now()): StoredOidcUser | null {
  const text = window.localStorage.getItem(OIDC_USER_KEY);
  if (text === null) return null;
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof record !== "object" || record === null || Array.isArray(record)) return null;
  const user = { ...record } as StoredOidcUser;
  if (typeof user.expires_at === "number") user.expired = !(user.expires_at > nowMs / 1000);
  return user;
}
