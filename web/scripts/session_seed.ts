// Document start, top frame: marks the page as running inside the desktop shell and hands
// it the signed-in user, unless the page already holds a record that expires no earlier
// (one it refreshed itself). Injected wrapped as
//   (function(){const __VEXARO_TAB_ORIGINS__=[…];const __VEXARO_SEED_KEY__="…";
//     const __VEXARO_SEED_RECORD__="…";<this script>})();
import { pagePassesGate } from "./lib/gate";
import { quietly } from "./lib/quietly";

function expiresAt(recordText: string): unknown {
  const record: unknown = JSON.parse(recordText);
  return typeof record === "object" && record !== null ? (record as { expires_at?: unknown }).expires_at : undefined;
}

// True when the stored record expires no earlier than the incoming one. Text that is
// not JSON, or a side without a numeric expires_at, never keeps the stored record.
function storedIsCurrent(stored: string, incoming: string): boolean {
  try {
    const storedExpiry = expiresAt(stored);
    const incomingExpiry = expiresAt(incoming);
    return typeof storedExpiry === "number" && typeof incomingExpiry === "number" && storedExpiry >= incomingExpiry;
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
