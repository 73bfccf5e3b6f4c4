// The cookie banner, shown until a choice is stored, and the preferences dialog.
import { Button } from "primereact/button";
import { lazy, Suspense, useState } from "react";
import { resolveSitePath } from "../handlers";
import { useCookieConsent } from "./CookieConsentProvider";
import "./consent.css";

const CookiePreferencesModal = lazy(() => import("./CookiePreferencesModal"));

export const TERMS_PATH = "/terms-of-service";

export function LearnMoreLink() {
  return (
    <a className="cookie-learn-more" href={resolveSitePath(TERMS_PATH)} target="_blank" rel="noopener noreferrer">
      Learn more
    </a>
  );
}

export default function CookieConsentUI() {
  const consent = useCookieConsent();
  // The dialog's script is loaded the first time it is opened, then kept.
  const [modalUsed, setModalUsed] = useState(false);
  if (consent.preferencesOpen && !modalUsed) setModalUsed(true);

  return (
    <>
      {!consent.record.hasChoice && !consent.preferencesOpen && (
        <section className="cookie-banner" role="dialog" aria-label="Cookie banner">
          <h2>Cookie Settings</h2>
          <p>
            We use cookies to improve navigation, measure usage, and support marketing features. You can accept all,
            reject optional cookies, or customize your choices.
          </p>
          <LearnMoreLink />
          <div className="cookie-banner-actions">
            <Button label="I agree" size="small" onClick={consent.acceptAll} />
            <Button label="I decline" size="small" outlined onClick={consent.rejectAll} />
            <Button label="Change my preferences" size="small" text onClick={consent.openPreferences} />
          </div>
        </section>
      )}
      {modalUsed && (
        <Suspense fallback={null}>
          <CookiePreferencesModal />
        </Suspense>
      )}
    </>
  );
}
