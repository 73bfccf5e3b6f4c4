// PAGE_HOST_GATE: which product pages get the desktop flag, the signed-in user and the
// translation API. A page passes over https on the platform domain (or below it) or on
// the origin of a registered "tab" product. Loopback and private-network hosts pass,
// over http or https, only in builds with developer hosts.

export interface PageLocation {
  protocol: string;
  hostname: string;
  origin: string;
}

export interface GateSettings {
  platformDomain: string;
  developerHosts: boolean;
  tabOrigins: readonly string[];
}

const DEVELOPER_HOSTS: readonly RegExp[] = [
  /^localhost$/,
  /^127\.0\.0\.1$/,
  /^192\.168\.[0-9]+\.[0-9]+$/,
  /^10\.[0-9]+\.[0-9]+\.[0-9]+$/,
];

function onPlatformDomain(hostname: string, domain: string): boolean {
  if (!domain) return false;
  const host = hostname.toLowerCase();
  const wanted = domain.toLowerCase();
  return host === wanted || host.endsWith("." + wanted);
}

export function PAGE_HOST_GATE(location: PageLocation, settings: GateSettings): boolean {
  const hostname = String(location.hostname);
  const protocol = String(location.protocol);
  if (protocol === "https:") {
    if (onPlatformDomain(hostname, settings.platformDomain)) return true;
    if (settings.tabOrigins.includes(String(location.origin))) return true;
  }
  if (settings.developerHosts && (protocol === "https:" || protocol === "http:")) {
    return DEVELOPER_HOSTS.some((pattern) => pattern.test(hostname));
  }
  return false;
}

// The gate for the document this script runs in, with the build's settings and the tab
// origins the program declared around the script.
export function pagePassesGate(): boolean {
  return PAGE_HOST_GATE(window.location, {
    platformDomain: __VEXARO_PLATFORM_DOMAIN__,
    developerHosts: __VEXARO_DEVELOPER_HOSTS__,
    tabOrigins: Array.isArray(__VEXARO_TAB_ORIGINS__) ? __VEXARO_TAB_ORIGINS__ : [],
  });
}
