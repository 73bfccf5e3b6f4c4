// The signed-in routes, in an in-memory router (the page's own address never changes).
import { lazy, Suspense, type ReactNode } from "react";
import { createMemoryRouter, Navigate, type RouteObject } from "react-router";
import { LauncherHome } from "../launcher/LauncherHome";
import { DOCS_ROUTE, EDITOR_DOCS_KEY } from "../library/docs/docsData";
import { LocaleProvider } from "../library/website/LocaleProvider";
import { DesktopSidebarLayout } from "./DesktopSidebarLayout";

// The shared pages load with their own scripts when first shown.
const learn = () => import("../library/learn/LearnPages");
const docs = () => import("../library/docs/DocsPages");
const LearnIndex = lazy(() => learn().then((m) => ({ default: m.LearnIndex })));
const LearnPlaylistRedirect = lazy(() => learn().then((m) => ({ default: m.LearnPlaylistRedirect })));
const LearnVideoPage = lazy(() => learn().then((m) => ({ default: m.LearnVideoPage })));
const DocsIndex = lazy(() => docs().then((m) => ({ default: m.DocsIndex })));
const DocsArticlePage = lazy(() => docs().then((m) => ({ default: m.DocsArticlePage })));
const ChangelogPage = lazy(() => import("../library/changelog/ChangelogPage"));

const page = (element: ReactNode) => <Suspense fallback={null}>{element}</Suspense>;

export const DESKTOP_ROUTES: RouteObject[] = [
  {
    path: "/",
    element: <DesktopSidebarLayout />,
    children: [
      { index: true, element: <LauncherHome /> },
      {
        path: "learn",
        children: [
          { index: true, element: page(<LearnIndex />) },
          { path: "playlists/:playlistSlug", element: page(<LearnPlaylistRedirect />) },
          { path: "playlists/:playlistSlug/videos/:videoSlug", element: page(<LearnVideoPage />) },
        ],
      },
      {
        path: "docs",
        element: <LocaleProvider />,
        children: [
          { index: true, element: <Navigate to={DOCS_ROUTE} replace /> },
          {
            path: EDITOR_DOCS_KEY,
            children: [
              { index: true, element: page(<DocsIndex />) },
              { path: ":slug", element: page(<DocsArticlePage />) },
            ],
          },
        ],
      },
      {
        path: "changelog",
        element: <LocaleProvider>{page(<ChangelogPage />)}</LocaleProvider>,
      },
    ],
  },
];

// A router of its own for every signed-in session: it starts at "/".
export function createDesktopRouter() {
  return createMemoryRouter(DESKTOP_ROUTES, { initialEntries: ["/"] });
}
