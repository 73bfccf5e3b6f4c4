// The platform's mark, the one icon every tab shows.
export const PRODUCT_MARK_PATH = "/appPublicAssets/svg/productIcons/vexaro-mark.svg";

export function ProductMarkIcon({ height = 13 }: { height?: number }) {
  return (
    <img
      className="product-mark"
      src={PRODUCT_MARK_PATH}
      width={height}
      height={height}
      alt=""
      draggable={false}
      style={{ width: height, height, objectFit: "contain" }}
    />
  );
}
