// "Version " and the program's configured version, once known.
import { useEffect, useState } from "react";
import { getAppVersion } from "../../ipc/app";

export function VersionFooter() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (answer) => {
        if (live && typeof answer === "string" && answer) setVersion(answer);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!version) return null;
  return <p className="version-footer">Version {version}</p>;
}
