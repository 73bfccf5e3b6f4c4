// The root of the main window's page: the tab strip and, below it, one body for the
// sign-in state.
import { ProgressSpinner } from "primereact/progressspinner";
import { useEffect, useState } from "react";
import { setProductRegistry } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { TabStrip } from "../tabs/TabStrip";
import { DESKTOP_DEV_HOST, DESKTOP_ENVIRONMENT } from "./constants";
import { DesktopRoutes } from "./DesktopRoutes";
import { firstRegistryAnswer, useFirstCalls } from "./firstCalls";
import { SignInScreen } from "./SignInScreen";
import { useAccountLoader } from "./useAccountLoader";
import { useDesktopAuth } from "./useDesktopAuth";
import { useInstallReporting } from "./useInstallReporting";
import { useProductRegistry } from "./useProductRegistry";
import { useTabsSnapshot } from "./useTabsSnapshot";
import { useWorkspaceSwitchReload } from "./useWorkspaceSwitchReload";

export function DesktopApp() {
  const { routes, authOrigin } = useProductRegistry(DESKTOP_ENVIRONMENT, DESKTOP_DEV_HOST);
  const auth = useDesktopAuth(DESKTOP_ENVIRONMENT);
  const signedIn = auth.status.signedIn;
  const snapshot = useTabsSnapshot(signedIn);
  const [pageError, setPageError] = useState<string | null>(null);
  useAccountLoader(signedIn, setPageError);
  useWorkspaceSwitchReload(signedIn);
  useInstallReporting(signedIn);

  const first = useFirstCalls();
  useEffect(() => {
    let live = true;
    const pushed = firstRegistryAnswer(first, routes, authOrigin) ?? setProductRegistry(routes, authOrigin);
    pushed.catch((reason: unknown) => {
      if (live) setPageError("Could not register products: " + errorText(reason));
    });
    return () => {
      live = false;
    };
    // `first` is the same for the page's whole life.
  }, [routes, authOrigin]);

  const errorLine = pageError ?? auth.error;
  let body;
  if (auth.configuring) {
    body = (
      <div className="desktop-body centred">
        <ProgressSpinner style={{ width: 36, height: 36 }} />
      </div>
    );
  } else if (signedIn) {
    body = (
      <div className="desktop-body">
        {errorLine && (
          <p className="error-line" role="alert">
            {errorLine}
          </p>
        )}
        <div className="signed-in-routes">
          <DesktopRoutes />
        </div>
      </div>
    );
  } else {
    body = (
      <div className="desktop-body">
        <SignInScreen
          pending={auth.pending}
          error={auth.error}
          environment={DESKTOP_ENVIRONMENT}
          onSignIn={() => void auth.startSignIn()}
          covered={snapshot.activeId !== null}
        />
      </div>
    );
  }

  const onSignInScreen = !auth.configuring && !signedIn;
  return (
    <div className={onSignInScreen ? "desktop-app sign-in" : "desktop-app"}>
      <TabStrip snapshot={snapshot} enabled={signedIn || snapshot.tabs.length > 0} />
      {body}
    </div>
  );
}
