// Entry of the main window's page.
import "primereact/resources/themes/md-light-indigo/theme.css";
import "./index.css";
import { startDesktopShell } from "./desktop/startDesktopShell";

startDesktopShell().catch((error: unknown) => console.error(error));
