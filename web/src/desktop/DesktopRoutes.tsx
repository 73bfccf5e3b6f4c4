// The signed-in routes with the providers around them: cookie consent, the analytics it
// allows, and the cookie banner beside the router.
import { lazy, Suspense, useState } from "react";
import { RouterProvider } from "react-router";
import { AnalyticsConsentGate } from "../library/analytics/AnalyticsConsentGate";
import { CookieConsentProvider } from "../library/consent/CookieConsentProvider";
import { createDesktopRouter } from "./desktopRouter";

const CookieConsentUI = lazy(() => import("../library/consent/CookieConsentUI"));

export function DesktopRoutes() {
  const [router] = useState(createDesktopRouter);
  return (
    <CookieConsentProvider>
      <AnalyticsConsentGate>
        <RouterProvider router={router} />
        <Suspense fallback={null}>
          <CookieConsentUI />
        </Suspense>
      </AnalyticsConsentGate>
    </CookieConsentProvider>
  );
}
