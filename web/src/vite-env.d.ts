/// <reference types="vite/client" />

// Build-time settings of the page (see cmake/web.cmake).
interface ImportMetaEnv {
  readonly VITE_PLATFORM_DOMAIN: string;
  readonly VITE_SIGN_IN_ORIGIN: string;
  readonly VITE_API_BASE: string;
  readonly VITE_WEBSITE_BASE: string;
  readonly VITE_SUPPORT_EMAIL: string;
  readonly VITE_COMMUNITY_CHAT_URL: string;
  readonly VITE_ANALYTICS_KEY: string;
  readonly VITE_ANALYTICS_HOST: string;
  readonly VITE_DEVELOPER_HOSTS: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

// The URL of the page's dark stylesheet (tools/dark-theme.ts).
declare module "virtual:vexaro-dark-theme" {
  const url: string;
  export default url;
}
