// The root component of the main window's page.
import { useEffect, useState } from "react";
import { getAppName, getAppVersion } from "./ipc/app";

interface AppIdentity {
  name: string;
  version: string;
}

export function DesktopApp() {
  const [identity, setIdentity] = useState<AppIdentity | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([getAppName(), getAppVersion()]).then(
      ([name, version]) => live && setIdentity({ name, version }),
      (reason: unknown) => live && setError(String(reason)),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="desktop-app">
      {identity && (
        <>
          <h1>{identity.name}</h1>
          <p className="version">Version {identity.version}</p>
        </>
      )}
      {error !== null && <p role="alert">{error}</p>}
    </main>
  );
}
