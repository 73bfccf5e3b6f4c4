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
// Base URL of the website; the catalogue serves it over https from this host.
export const WEBSITE_BASE = setting(env.VITE_WEBSITE_BASE, "https://vexaro.com");
