// Reports this install to the platform, and identifies it once someone signs in.
import { useEffect } from "react";
import { identifyInstall, reportInstall } from "../ipc/commands";
import { PLATFORM_API_BASE } from "./constants";
import { useFirstCalls } from "./firstCalls";
import { useOncePerSignIn } from "./useOncePerSignIn";

function identify(): void {
  identifyInstall(PLATFORM_API_BASE).catch(() => undefined);
}

export function useInstallReporting(signedIn: boolean): void {
  const first = useFirstCalls();
  useEffect(() => {
    // The start routine may have reported already.
    if (first?.installReport.take()) return;
    reportInstall(PLATFORM_API_BASE, navigator.language).catch(() => undefined);
    // `first` is the same for the page's whole life.
  }, []);
  useOncePerSignIn(signedIn, identify);
}
