// The signed-in routes. Home ("/") is the launcher; the signed-in layout around it and
// the Learn, Docs and Changelog routes are not part of this page yet, so any other
// address leads back to Home.
import { MemoryRouter, Navigate, Route, Routes } from "react-router";
import { LauncherHome } from "../launcher/LauncherHome";

export function DesktopRoutes() {
  return (
    <MemoryRouter initialEntries={["/"]}>
      <Routes>
        <Route index element={<LauncherHome />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </MemoryRouter>
  );
}
