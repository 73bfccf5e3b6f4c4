// The products the shell offers: the routes it pushes to the program and the tiles of
// the launcher.
import { useMemo } from "react";
import { LAUNCHER_PRODUCTS } from "../library/launcherProducts";
import {
  getProductConfig,
  getProductUrl,
  type ProductDefinition,
  type ProductEnvironment,
  type ProductType,
} from "../library/products";
import { SIGN_IN_ORIGIN } from "./constants";
import { DESKTOP_PRODUCT_MODES, type DesktopProductSettings } from "./productModes";
import type { ProductRoute } from "./types";

export interface LauncherTile {
  type: ProductType;
  label: string;
  url: string;
  config: ProductDefinition;
  desktop: DesktopProductSettings;
}

export interface ProductRegistry {
  tiles: LauncherTile[];
  routes: ProductRoute[];
  authOrigin: string;
}

export function buildProductRegistry(environment: ProductEnvironment, devHost: string): ProductRegistry {
  const tiles: LauncherTile[] = [];
  const routes: ProductRoute[] = [];
  for (const { type, label } of LAUNCHER_PRODUCTS) {
    const desktop = DESKTOP_PRODUCT_MODES[type];
    if (!desktop) continue;
    const origin = getProductUrl(type, { environment, devHost });
    const listed = desktop.mode !== "hidden" && desktop.listed !== false;
    routes.push({ productType: type, label, origin, mode: desktop.mode, listed });
    if (listed) tiles.push({ type, label, url: origin, config: getProductConfig(type), desktop });
  }
  return { tiles, routes, authOrigin: SIGN_IN_ORIGIN };
}

export function useProductRegistry(environment: ProductEnvironment, devHost: string): ProductRegistry {
  return useMemo(() => buildProductRegistry(environment, devHost), [environment, devHost]);
}
