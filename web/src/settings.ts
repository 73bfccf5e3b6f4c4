// Build-time settings of the page. CMake passes them as VITE_* variables (see
// cmake/web.cmake); a build started by hand falls back to the production hosts.
const env = import.meta.env;

function setting(value: string | undefined, fallback: string): string {
  return value && value.trim() !== "" ? value.trim() : fallback;
}

// The platform's own web domain: product pages live on its subdomains.
export const PLATFORM_DOMAIN = setting(env.VITE_PLATFORM_DOMAIN, "vexaro.com");
// Origin of the sign-in authority's host.
export const SIGN_IN_ORIGIN = setting(env.VITE_SIGN_IN_ORIGIN, "https://auth.vexaro.com");
// Base URL of the platform API.
export const PLATFORM_API_BASE = setting(env.VITE_API_BASE, "https://api.vexaro.com");
// Base URL of the website; the catalogue serves it from this host, over https unless
// developer hosts are on (then with the scheme given here).
export const WEBSITE_BASE = setting(env.VITE_WEBSITE_BASE, "https://vexaro.com");
// Builds for tests and the local demo: loopback and private-network hosts are allowed.
export const DEVELOPER_HOSTS = env.VITE_DEVELOPER_HOSTS === "true";
// Where the person writes to for support.
export const SUPPORT_EMAIL = setting(env.VITE_SUPPORT_EMAIL, "support@vexaro.com");
// The invitation address of the community chat.
export const COMMUNITY_CHAT_URL = setting(env.VITE_COMMUNITY_CHAT_URL, "https://chat.whatsapp.com/vexaro-community");
// The product-analytics project key and host. Without a key analytics never starts.
export const ANALYTICS_KEY = setting(env.VITE_ANALYTICS_KEY, "");
export const ANALYTICS_HOST = setting(env.VITE_ANALYTICS_HOST, "us.i.posthog.com");
