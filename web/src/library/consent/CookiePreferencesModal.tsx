// The person's choice per cookie category.
import { Button } from "primereact/button";
import { Checkbox } from "primereact/checkbox";
import { Dialog } from "primereact/dialog";
import { InputSwitch } from "primereact/inputswitch";
import { useEffect, useState } from "react";
import type { OptionalPreferences } from "./cookieConsent";
import { useCookieConsent } from "./CookieConsentProvider";
import { LearnMoreLink } from "./CookieConsentUI";

const CATEGORIES: { key: keyof OptionalPreferences; label: string }[] = [
  { key: "personalization", label: "Personalization" },
  { key: "analytics", label: "Analytics" },
  { key: "advertising", label: "Advertising" },
];

export default function CookiePreferencesModal() {
  const consent = useCookieConsent();
  const stored = consent.record.preferences;
  const [draft, setDraft] = useState<OptionalPreferences>(stored);
  // Each opening starts from what is stored.
  useEffect(() => {
    if (consent.preferencesOpen) setDraft(stored);
  }, [consent.preferencesOpen, stored]);

  return (
    <Dialog
      header="Cookie Settings"
      visible={consent.preferencesOpen}
      onHide={consent.closePreferences}
      className="cookie-preferences"
      style={{ width: "min(520px, calc(100vw - 24px))" }}
      draggable={false}
      resizable={false}
      footer={
        <div className="cookie-preferences-actions">
          <Button label="Save my preferences" onClick={() => consent.savePreferences(draft)} />
          <Button label="Reject all" outlined onClick={consent.rejectAll} />
          <Button label="Accept all" outlined onClick={consent.acceptAll} />
        </div>
      }
    >
      <p>Choose how we use cookies. Strictly necessary cookies are always enabled so the app can run properly.</p>
      <LearnMoreLink />
      <ul className="cookie-categories">
        <li>
          <Checkbox inputId="cookie-strictly-necessary" checked disabled />
          <label htmlFor="cookie-strictly-necessary">Strictly Necessary (always enabled)</label>
        </li>
        {CATEGORIES.map(({ key, label }) => (
          <li key={key}>
            <InputSwitch
              inputId={`cookie-${key}`}
              checked={draft[key]}
              onChange={(event) => setDraft((d) => ({ ...d, [key]: event.value === true }))}
            />
            <label htmlFor={`cookie-${key}`}>{label}</label>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
