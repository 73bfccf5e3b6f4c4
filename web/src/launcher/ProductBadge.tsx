import { useSyncExternalStore } from "react";
import { getProductConfig } from "../library/products";
import { getTheme, subscribeTheme } from "../library/theme";
import { productIcon } from "./productIcons";

export function useThemeMode() {
  return useSyncExternalStore(subscribeTheme, getTheme);
}

export function ProductBadge({ product, size = 20, badge = true }: { product: string; size?: number; badge?: boolean }) {
  const Icon = productIcon(product);
  const dark = useThemeMode() === "dark";
  if (!badge) return <Icon size={size} strokeWidth={2} color="var(--vx-ink)" aria-hidden="true" />;
  const { primaryColor, secondaryColor } = getProductConfig(product).theme;
  const large = size >= 24;
  return (
    <span
      className="product-badge"
      style={{
        display: "inline-flex",
        padding: large ? 12 : 8,
        borderRadius: large ? 12 : 8,
        background: dark ? "var(--vx-neutral)" : secondaryColor,
      }}
    >
      <Icon size={size} strokeWidth={1.75} color={dark ? "var(--vx-ink)" : primaryColor} aria-hidden="true" />
    </span>
  );
}
