// The content security policy of index.html, built from the hosts the build is
// configured with (CMake passes them as environment variables).
import type { Plugin } from "vite";

export interface PolicyHosts {
  // The platform's own web domain; it and all its subdomains are reachable over https.
  platformDomain: string;
  // The product-analytics service. Its client is bundled with the page (it loads no
  // script of its own), so the service is only ever reached by requests.
  analyticsHost: string;
}

export const DEFAULT_POLICY_HOSTS: PolicyHosts = {
  platformDomain: "vexaro.com",
  analyticsHost: "us.i.posthog.com",
};

// Videos play in frames: the video service's privacy-enhanced player, or the program's
// loopback embed host. The page itself loads no script from anywhere but its own origin.
const VIDEO_PLAYER_HOST = "www.youtube-nocookie.com";
const LOOPBACK_EMBED_HOST = "http://127.0.0.1:*";

// The framework's command channel and its local-file asset protocol, each in its scheme
// form and its http form on a subdomain of localhost.
const COMMAND_CHANNEL = ["ipc:", "http://ipc.localhost"];
const LOCAL_FILE_PROTOCOL = ["asset:", "http://asset.localhost"];

// A host name with an optional port: nothing that could end a source or a directive.
const HOST = /^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?(?::[0-9]{1,5})?$/;

// Loopback origins over plain http, for the website's images in builds with developer hosts
// (tests and the local demo serve the website there).
const LOOPBACK_HTTP = ["http://127.0.0.1:*", "http://localhost:*"];

export function contentSecurityPolicy(hosts: PolicyHosts, developerHosts = false): string {
  for (const [name, value] of Object.entries(hosts)) {
    if (!HOST.test(value)) throw new Error(`${name} is not a host name: "${value}"`);
  }
  const https = (host: string) => `https://${host}`;
  const directives: [string, string[]][] = [
    ["default-src", ["'self'"]],
    ["script-src", ["'self'"]],
    ["style-src", ["'self'", "'unsafe-inline'"]],
    ["font-src", ["'self'", "data:"]],
    ["img-src", ["'self'", "data:", "blob:", ...LOCAL_FILE_PROTOCOL, "https:", ...(developerHosts ? LOOPBACK_HTTP : [])]],
    ["frame-src", [https(VIDEO_PLAYER_HOST), LOOPBACK_EMBED_HOST]],
    [
      "connect-src",
      [
        ...COMMAND_CHANNEL,
        "'self'",
        https(hosts.platformDomain),
        https(`*.${hosts.platformDomain}`),
        "https://localhost:*",
        "http://localhost:*",
        "ws://localhost:*",
        "wss://localhost:*",
        "http://127.0.0.1:*",
        https(hosts.analyticsHost),
      ],
    ],
    ["worker-src", ["'self'", "blob:"]],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(" ")}`).join("; ");
}

export function policyHostsFromEnv(env: Record<string, string | undefined>): PolicyHosts {
  const pick = (name: string, fallback: string) => env[name] || fallback;
  return {
    platformDomain: pick("VEXARO_PLATFORM_DOMAIN", DEFAULT_POLICY_HOSTS.platformDomain),
    analyticsHost: pick("VEXARO_ANALYTICS_HOST", DEFAULT_POLICY_HOSTS.analyticsHost),
  };
}

// VEXARO_DEVELOPER_HOSTS as CMake passes it ("true" or "false"; the page scripts read it alike).
export function developerHostsFromEnv(env: Record<string, string | undefined>): boolean {
  return ["1", "on", "true", "yes"].includes(String(env.VEXARO_DEVELOPER_HOSTS ?? "").toLowerCase());
}

// index.html carries this marker as the content of its policy meta element.
export const POLICY_MARKER = "%VEXARO_CONTENT_SECURITY_POLICY%";

export function insertPolicy(html: string, policy: string): string {
  if (html.split(POLICY_MARKER).length !== 2) throw new Error(`index.html must contain ${POLICY_MARKER} exactly once`);
  // Host names are validated, so the policy holds no '"' or '&' to escape in the attribute.
  return html.replace(POLICY_MARKER, policy);
}

export function contentSecurityPolicyPlugin(hosts: PolicyHosts, developerHosts = false): Plugin {
  const policy = contentSecurityPolicy(hosts, developerHosts);
  return {
    name: "vexaro-content-security-policy",
    transformIndexHtml: { order: "pre", handler: (html) => insertPolicy(html, policy) },
  };
}
