import type { LauncherTile } from "../desktop/useProductRegistry";
import { ProductBadge } from "./ProductBadge";
import { ProductLogo } from "./ProductLogo";
import { ProductTile } from "./ProductTile";

export interface ProductTileGridProps {
  tiles: LauncherTile[];
  busyProduct: string | null;
  onOpen: (tile: LauncherTile) => void;
}

export function ProductTileGrid({ tiles, busyProduct, onOpen }: ProductTileGridProps) {
  return (
    <div className="product-tile-grid">
      {tiles.map((tile) => (
        <ProductTile
          key={tile.type}
          icon={<ProductBadge product={tile.type} size={24} />}
          logo={<ProductLogo product={tile.type} height={36} />}
          description={tile.desktop.blurb ?? tile.config.description}
          note={tile.desktop.note}
          externalLink={tile.desktop.mode === "browser"}
          disabled={tile.type === busyProduct}
          onClick={() => onOpen(tile)}
        />
      ))}
    </div>
  );
}
