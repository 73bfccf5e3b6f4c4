// The product catalogue: one definition per product of the platform, and the URLs of
// their sites.
import { DEVELOPER_HOSTS, PLATFORM_DOMAIN, WEBSITE_BASE } from "../settings";

export type ProductType =
  | "editor"
  | "player"
  | "website"
  | "components"
  | "stories"
  | "explore"
  | "capture"
  | "splats"
  | "avatars"
  | "stores"
  | "marketplace"
  | "quicklook"
  | "thumbnails";

export type ProductFeature =
  | "editor"
  | "templates"
  | "assetManager"
  | "stories"
  | "explore"
  | "learn"
  | "ecommerceStores"
  | "marketplace"
  | "ecommerceStoreWizard";

export interface ProductTheme {
  primaryColor: string;
  secondaryColor: string;
  accentColor: string;
}

export interface ProductDefinition {
  type: ProductType;
  name: string;
  description: string;
  // Host name of the product's production site.
  domain: string;
  // Port of the product's local development server.
  devPort: number;
  features: Record<ProductFeature, boolean>;
  theme: ProductTheme;
}

export type ProductEnvironment = "production" | "development";

export interface ProductUrlOptions {
  route?: string;
  environment: ProductEnvironment;
  devHost: string;
}

const LOGO_FOLDER = "/appPublicAssets/svg/productLogos/";

function features(...enabled: ProductFeature[]): Record<ProductFeature, boolean> {
  const all: ProductFeature[] = [
    "editor",
    "templates",
    "assetManager",
    "stories",
    "explore",
    "learn",
    "ecommerceStores",
    "marketplace",
    "ecommerceStoreWizard",
  ];
  return Object.fromEntries(all.map((f) => [f, enabled.includes(f)])) as Record<ProductFeature, boolean>;
}

const theme = (primaryColor: string, secondaryColor: string, accentColor: string): ProductTheme => ({
  primaryColor,
  secondaryColor,
  accentColor,
});

const sub = (name: string) => `${name}.${PLATFORM_DOMAIN}`;

// The scheme of the website's production URL: https, or with developer hosts on the one
// the configured base names (a loopback website in tests and the demo speaks plain http).
export function websiteScheme(base: string, developerHosts: boolean): "https" | "http" {
  return developerHosts && new URL(base).protocol === "http:" ? "http" : "https";
}

const WEBSITE_SCHEME = websiteScheme(WEBSITE_BASE, DEVELOPER_HOSTS);

const PRODUCT_CONFIG: Record<ProductType, ProductDefinition> = {
  editor: {
    type: "editor",
    name: "Vexaro Editor",
    description: "Build interactive XR scenes with assets, logic and templates.",
    domain: sub("editor"),
    devPort: 3000,
    features: features("editor", "templates", "assetManager", "learn", "marketplace"),
    theme: theme("#4f46e5", "#e0e7ff", "#818cf8"),
  },
  player: {
    type: "player",
    name: "Vexaro Player",
    description: "Play published XR experiences on any device.",
    domain: sub("play"),
    devPort: 3001,
    features: features(),
    theme: theme("#0f766e", "#ccfbf1", "#2dd4bf"),
  },
  website: {
    type: "website",
    name: "Vexaro",
    description: "The home of the Vexaro platform.",
    domain: new URL(WEBSITE_BASE).host,
    devPort: 3002,
    features: features("learn"),
    theme: theme("#111827", "#f3f4f6", "#6b7280"),
  },
  components: {
    type: "components",
    name: "Vexaro Components",
    description: "The shared interface components of the platform.",
    domain: sub("components"),
    devPort: 3003,
    features: features(),
    theme: theme("#374151", "#e5e7eb", "#9ca3af"),
  },
  stories: {
    type: "stories",
    name: "Vexaro Stories",
    description: "Tell stories in XR with scenes, narration and choices.",
    domain: sub("stories"),
    devPort: 3004,
    features: features("stories", "templates", "assetManager"),
    theme: theme("#be185d", "#fce7f3", "#f472b6"),
  },
  explore: {
    type: "explore",
    name: "Vexaro Explore",
    description: "Discover spaces and experiences made by the community.",
    domain: sub("explore"),
    devPort: 3005,
    features: features("explore"),
    theme: theme("#0369a1", "#e0f2fe", "#38bdf8"),
  },
  capture: {
    type: "capture",
    name: "Vexaro Capture",
    description: "Turn photos and videos into 3D captures of real places.",
    domain: sub("capture"),
    devPort: 3006,
    features: features("assetManager"),
    theme: theme("#b45309", "#fef3c7", "#fbbf24"),
  },
  splats: {
    type: "splats",
    name: "Vexaro Splat Studio",
    description: "Clean, crop and compress Gaussian splats for the web.",
    domain: sub("splats"),
    devPort: 3007,
    features: features("assetManager"),
    theme: theme("#7c3aed", "#ede9fe", "#a78bfa"),
  },
  avatars: {
    type: "avatars",
    name: "Vexaro Avatars",
    description: "Design avatars and give them voices and gestures.",
    domain: sub("avatars"),
    devPort: 3008,
    features: features("assetManager"),
    theme: theme("#15803d", "#dcfce7", "#4ade80"),
  },
  stores: {
    type: "stores",
    name: "Vexaro Stores",
    description: "Open a 3D shop and sell products in immersive spaces.",
    domain: sub("stores"),
    devPort: 3009,
    features: features("ecommerceStores", "ecommerceStoreWizard"),
    theme: theme("#c2410c", "#ffedd5", "#fb923c"),
  },
  marketplace: {
    type: "marketplace",
    name: "Vexaro Marketplace",
    description: "Buy and sell models, templates and scene packs.",
    domain: sub("market"),
    devPort: 3010,
    features: features("marketplace"),
    theme: theme("#1d4ed8", "#dbeafe", "#60a5fa"),
  },
  quicklook: {
    type: "quicklook",
    name: "Vexaro Preview",
    description: "Preview 3D and splat files on the desktop.",
    domain: sub("preview"),
    devPort: 3011,
    features: features(),
    theme: theme("#4b5563", "#f3f4f6", "#9ca3af"),
  },
  thumbnails: {
    type: "thumbnails",
    name: "Vexaro Thumbnails",
    description: "Renders thumbnails of scenes and assets.",
    domain: sub("thumbnails"),
    devPort: 3012,
    features: features(),
    theme: theme("#4b5563", "#f3f4f6", "#9ca3af"),
  },
};

// Base names of the logo images under LOGO_FOLDER.
const LOGO_FILES: Partial<Record<ProductType, string>> = {
  editor: "editor-logo",
  player: "player-logo",
  stories: "stories-logo",
  explore: "explore-logo",
  capture: "capture-logo",
  splats: "splats-logo",
  avatars: "avatars-logo",
  stores: "stores-logo",
  marketplace: "marketplace-logo",
  quicklook: "preview-logo",
};

export function isProductType(value: string): value is ProductType {
  return Object.hasOwn(PRODUCT_CONFIG, value);
}

// The product's definition; a type without one gives the editor's.
export function getProductConfig(type: string): ProductDefinition {
  return isProductType(type) ? PRODUCT_CONFIG[type] : PRODUCT_CONFIG.editor;
}

function normaliseRoute(route: string): string {
  return "/" + route.replace(/^\/+/, "");
}

export function getProductUrl(type: string, options: ProductUrlOptions): string {
  const config = getProductConfig(type);
  const origin =
    options.environment === "production"
      ? `${config.type === "website" ? WEBSITE_SCHEME : "https"}://${config.domain}`
      : `http://${options.devHost}:${config.devPort}`;
  return options.route ? origin + normaliseRoute(options.route) : origin;
}

export function getProductLogoPath(type: string): string | null {
  const file = isProductType(type) ? LOGO_FILES[type] : undefined;
  return file ? `${LOGO_FOLDER}${file}.png` : null;
}
