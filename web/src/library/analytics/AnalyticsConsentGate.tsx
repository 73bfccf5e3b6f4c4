// Starts or stops the product analytics as the person's cookie choice says.
import { type ReactNode, useEffect } from "react";
import { useCookieConsent } from "../consent/CookieConsentProvider";
import { allowAnalytics, declineAnalytics } from "./analytics";

export function AnalyticsConsentGate({ children }: { children: ReactNode }) {
  const { record } = useCookieConsent();
  const allowed = record.hasChoice ? record.preferences.analytics : null;
  useEffect(() => {
    if (allowed === null) return;
    if (allowed) void allowAnalytics();
    else declineAnalytics();
  }, [allowed]);
  return children;
}
