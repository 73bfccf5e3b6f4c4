// The start of the main window's page.
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import {
  confirmUnsaved,
  getYoutubeEmbedOrigin,
  openInBrowser,
  setAppTheme,
  signOut,
} from "../ipc/commands";
import {
  setSignOutHandler,
  setThemeChangeHandler,
  setUpgradeHandler,
  setWebsiteBaseUrl,
  setYoutubeEmbedOrigin,
} from "../library/handlers";
import { getProductUrl } from "../library/products";
import { initTheme } from "../library/theme";
import { DESKTOP_DEV_HOST, DESKTOP_ENVIRONMENT } from "./constants";
import { DesktopApp } from "./DesktopApp";
import { FirstCallsContext, makeFirstCalls } from "./firstCalls";

const ignore = () => undefined;
const productUrl = (type: string, route?: string) =>
  getProductUrl(type, { route, environment: DESKTOP_ENVIRONMENT, devHost: DESKTOP_DEV_HOST });

// Resolves with the rendered root (the page never unmounts it; tests do).
export async function startDesktopShell(): Promise<Root> {
  window.__VEXARO_DESKTOP__ = true;
  setWebsiteBaseUrl(productUrl("website"));
  setSignOutHandler(() => {
    confirmUnsaved("Signing out")
      .then((goOn) => (goOn ? signOut() : null))
      .catch(ignore);
  });
  setUpgradeHandler(() => {
    openInBrowser(productUrl("editor", "/upgrade")).catch(ignore);
  });
  setThemeChangeHandler((theme) => {
    setAppTheme(theme).catch(ignore);
  });

  const root = document.getElementById("root");
  if (!root) throw new Error("Missing #root element");

  try {
    setYoutubeEmbedOrigin(await getYoutubeEmbedOrigin());
  } catch (error) {
    console.error("YouTube embed host unavailable:", error);
  }

  // The questions the first render does not need to ask: their answers are on the way
  // while the theme applies and the page renders.
  const firstCalls = makeFirstCalls();
  await initTheme();
  const reactRoot = createRoot(root);
  reactRoot.render(
    <StrictMode>
      <FirstCallsContext.Provider value={firstCalls}>
        <DesktopApp />
      </FirstCallsContext.Provider>
    </StrictMode>,
  );
  return reactRoot;
}
