// Constants of the main window's page.
import { PLATFORM_API_BASE, SIGN_IN_ORIGIN } from "../settings";

export { PLATFORM_API_BASE, SIGN_IN_ORIGIN };

export const DESKTOP_ENVIRONMENT = "production";
export const DESKTOP_DEV_HOST = "localhost";

export const SIGN_IN_REALM = "vexaro";
export const SIGN_IN_CLIENT_ID = "vexaro-cloud-editor";
export const SIGN_IN_AUTHORITY = `${SIGN_IN_ORIGIN.replace(/\/+$/, "")}/realms/${SIGN_IN_REALM}`;

// Account loading.
export const SESSION_WAIT_TIMEOUT = 5000;
export const SESSION_POLL_INTERVAL = 50;
export const ACCOUNT_RETRY_DELAY = 750;

// The page's own local-storage keys.
export const LAST_WORKSPACE_KEY = "vexaro.desktop.lastWorkspaceId";
export const FILE_ASSOCIATIONS_DISMISSED_KEY = "vexaro.desktop.fileAssociations.dismissed";
export const COOKIE_CONSENT_KEY = "vexaro_cookie_consent_v1";
export const WEBSITE_LOCALE_KEY = "vexaro-website-locale";
