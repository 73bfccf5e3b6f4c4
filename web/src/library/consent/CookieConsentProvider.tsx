// The cookie choice as page state: read once at start, written back and enforced on
// every change.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import {
  choice,
  type CookieConsentRecord,
  type OptionalPreferences,
  readConsent,
  removeDeclinedCookies,
  writeConsent,
} from "./cookieConsent";

export interface CookieConsent {
  record: CookieConsentRecord;
  preferencesOpen: boolean;
  acceptAll(): void;
  rejectAll(): void;
  savePreferences(preferences: OptionalPreferences): void;
  openPreferences(): void;
  closePreferences(): void;
}

const CookieConsentContext = createContext<CookieConsent | null>(null);

export function useCookieConsent(): CookieConsent {
  const consent = useContext(CookieConsentContext);
  if (!consent) throw new Error("useCookieConsent outside CookieConsentProvider");
  return consent;
}

export function CookieConsentProvider({ children }: { children: ReactNode }) {
  const [record, setRecord] = useState<CookieConsentRecord>(readConsent);
  const [preferencesOpen, setPreferencesOpen] = useState(false);

  useEffect(() => {
    if (!record.hasChoice) return;
    writeConsent(record);
    removeDeclinedCookies(record.preferences);
  }, [record]);

  const decide = useCallback((preferences: OptionalPreferences) => {
    setRecord(choice(preferences));
    setPreferencesOpen(false);
  }, []);

  const consent = useMemo<CookieConsent>(
    () => ({
      record,
      preferencesOpen,
      acceptAll: () => decide({ personalization: true, analytics: true, advertising: true }),
      rejectAll: () => decide({ personalization: false, analytics: false, advertising: false }),
      savePreferences: decide,
      openPreferences: () => setPreferencesOpen(true),
      closePreferences: () => setPreferencesOpen(false),
    }),
    [record, preferencesOpen, decide],
  );
  return <CookieConsentContext.Provider value={consent}>{children}</CookieConsentContext.Provider>;
}
