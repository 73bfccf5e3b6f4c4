// Build settings of the page under test. No name here resolves anywhere: the tests
// route every request themselves.
export const PLATFORM_DOMAIN = "vexaro.test";
export const PAGE_ORIGIN = "https://shell.vexaro.test";
export const API_BASE = "https://api.vexaro.test";
export const WEBSITE_BASE = "https://vexaro.test";
export const SIGN_IN_ORIGIN = "https://auth.vexaro.test";
export const OIDC_USER_KEY = `oidc.user:${SIGN_IN_ORIGIN}/realms/vexaro:vexaro-cloud-editor`;
export const ANALYTICS_HOST = "analytics.vexaro.test";
// A well-formed project key that means nothing to anyone.
export const ANALYTICS_KEY = `phc_${"T3st".repeat(10)}abc`;

export const TEST_SETTINGS = {
  VEXARO_PLATFORM_DOMAIN: PLATFORM_DOMAIN,
  VITE_PLATFORM_DOMAIN: PLATFORM_DOMAIN,
  VITE_API_BASE: API_BASE,
  VITE_WEBSITE_BASE: WEBSITE_BASE,
  VITE_SIGN_IN_ORIGIN: SIGN_IN_ORIGIN,
  VEXARO_ANALYTICS_HOST: ANALYTICS_HOST,
  VITE_ANALYTICS_KEY: ANALYTICS_KEY,
};
