// Reports this install to the platform, and identifies it once someone signs in.
import { useEffect } from "react";
import { identifyInstall, reportInstall } from "../ipc/commands";
import { PLATFORM_API_BASE } from "./constants";
import { useOncePerSignIn } from "./useOncePerSignIn";

function identify(): void {
  identifyInstall(PLATFORM_API_BASE).catch(() => undefined);
}

export function useInstallReporting(signedIn: boolean): void {
  useEffect(() => {
    reportInstall(PLATFORM_API_BASE, navigator.language).catch(() => undefined);
  }, []);
  useOncePerSignIn(signedIn, identify);
}
