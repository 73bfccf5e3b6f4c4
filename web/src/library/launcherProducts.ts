// The products a launcher offers, in its order.
import type { ProductType } from "./products";

export interface LauncherProduct {
  type: ProductType;
  label: string;
}

export const LAUNCHER_PRODUCTS: readonly LauncherProduct[] = [
  { type: "website", label: "Website" },
  { type: "player", label: "Player" },
  { type: "editor", label: "Editor" },
  { type: "stories", label: "Stories" },
  { type: "explore", label: "Explore" },
  { type: "capture", label: "Capture" },
  { type: "splats", label: "Splat Studio" },
  { type: "avatars", label: "Avatars" },
  { type: "stores", label: "Stores" },
  { type: "marketplace", label: "Marketplace" },
];
