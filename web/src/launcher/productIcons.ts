// The icon of each product in the launcher; a product without one gets the editor's.
import {
  Box,
  Compass,
  Layers,
  type LucideIcon,
  PenTool,
  Play,
  ScanLine,
  ShoppingBag,
  Sparkles,
  Store,
  UserRound,
  BookOpen,
  Globe,
  Image,
} from "lucide-react";
import type { ProductType } from "../library/products";

export const PRODUCT_ICONS: Partial<Record<ProductType, LucideIcon>> = {
  editor: PenTool,
  player: Play,
  website: Globe,
  components: Layers,
  stories: BookOpen,
  explore: Compass,
  capture: ScanLine,
  splats: Sparkles,
  avatars: UserRound,
  stores: Store,
  marketplace: ShoppingBag,
  quicklook: Box,
  thumbnails: Image,
};

export function productIcon(type: string): LucideIcon {
  return PRODUCT_ICONS[type as ProductType] ?? PenTool;
}
