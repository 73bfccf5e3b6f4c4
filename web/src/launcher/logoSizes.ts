// Intrinsic sizes of the product logos, and the renditions that lie beside each.
import sizes from "./logoSizes.json";

// Logo base name (file name without ".png") → [width, height] in pixels. The images
// themselves are drawn by tools/make-logos.mjs from the same table.
export const LOGO_SIZES = sizes as unknown as Readonly<Record<string, readonly [number, number]>>;

// Heights of the WebP renditions "<base>-h<height>.webp" beside each PNG.
export const LOGO_VARIANT_HEIGHTS = [48, 96, 160, 240] as const;

export interface LogoImage {
  src: string;
  srcSet?: string;
  sizes?: string;
  width?: number;
  height: number;
}

// The image attributes of a logo drawn `height` pixels high.
export function logoImage(path: string, height: number): LogoImage {
  const base = path.endsWith(".png") ? path.slice(path.lastIndexOf("/") + 1, -".png".length) : null;
  const size = base === null ? undefined : LOGO_SIZES[base];
  if (!size) return { src: path, height };
  const [w, h] = size;
  const scaled = (x: number) => Math.floor((x * w) / h + 0.5);
  const stem = path.slice(0, -".png".length);
  const entries = LOGO_VARIANT_HEIGHTS.map((v) => `${stem}-h${v}.webp ${scaled(v)}w`);
  entries.push(`${path} ${w}w`);
  return { src: path, srcSet: entries.join(", "), sizes: `${scaled(height)}px`, width: scaled(height), height };
}
