// How the desktop shell offers each product.
import type { ProductType } from "../library/products";
import type { RouteMode } from "./types";

export interface DesktopProductSettings {
  mode: RouteMode;
  // False keeps a product out of the launcher and the new-tab menu; true when absent.
  listed?: boolean;
  // Replaces the catalogue description on the product's tile.
  blurb?: string;
  // A line shown under the description.
  note?: string;
}

export const DESKTOP_PRODUCT_MODES: Partial<Record<ProductType, DesktopProductSettings>> = {
  editor: { mode: "tab" },
  stories: { mode: "tab" },
  explore: { mode: "tab" },
  capture: { mode: "tab" },
  splats: { mode: "tab" },
  avatars: { mode: "tab" },
  stores: { mode: "tab" },
  marketplace: { mode: "tab" },
  website: { mode: "hidden" },
  player: { mode: "tab", listed: false },
  components: { mode: "hidden" },
};
