// Document start, top frame: marks the page as running inside the desktop shell and hands
// it the signed-in user, unless the page already holds a record of the same user that
// expires no earlier (one it refreshed itself). A record of another user is replaced. Injected wrapped as
//   (function(){const __VEXARO_TAB_ORIGINS__=[…];const __VEXARO_SEED_KEY__="…";
//     const __VEXARO_SEED_RECORD__="…";<this script>})();
import { pagePassesGate } from "./lib/gate";
import { quietly } from "./lib/quietly";

interface RecordFacts {
  expiresAt: unknown;
  subject: unknown;  // profile.sub
}

function recordFacts(recordText: string): RecordFacts {
  const record: unknown = JSON.parse(recordText);
  if (typeof record !== "object" || record === null) return { expiresAt: undefined, subject: undefined };
  const { expires_at, profile } = record as { expires_at?: unknown; profile?: unknown };
  const subject = typeof profile === "object" && profile !== null ? (profile as { sub?: unknown }).sub : undefined;
  return { expiresAt: expires_at, subject };
}

// True when the stored record is the same user's (equal profile.sub, or neither has one)
// and expires no earlier than the incoming one. Text that is not JSON, or a side without
// a numeric expires_at, never keeps the stored record.
function storedIsCurrent(stored: string, incoming: string): boolean {
  try {
    const kept = recordFacts(stored);
    const given = recordFacts(incoming);
    if (kept.subject !== given.subject) return false;
    return typeof kept.expiresAt === "number" && typeof given.expiresAt === "number" && kept.expiresAt >= given.expiresAt;
  } catch {
    return false;
  }
}

quietly(() => {
  if (!pagePassesGate()) return;
  window.__VEXARO_DESKTOP__ = true;
  const storage = window.localStorage;
  const stored = storage.getItem(__VEXARO_SEED_KEY__);
  if (stored && storedIsCurrent(stored, __VEXARO_SEED_RECORD__)) return;
  storage.setItem(__VEXARO_SEED_KEY__, __VEXARO_SEED_RECORD__);
});
