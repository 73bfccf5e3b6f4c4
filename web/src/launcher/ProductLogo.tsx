import { getProductLogoPath } from "../library/products";
import { logoImage } from "./logoSizes";

export function ProductLogo({ product, height = 20 }: { product: string; height?: number }) {
  const path = getProductLogoPath(product);
  if (!path) return null;
  const image = logoImage(path, height);
  return (
    <img
      className="product-logo"
      src={image.src}
      srcSet={image.srcSet}
      sizes={image.sizes}
      width={image.width}
      height={image.height}
      alt=""
      draggable={false}
      style={{ height, width: "auto", maxWidth: `min(100%, ${6 * height}px)` }}
    />
  );
}
