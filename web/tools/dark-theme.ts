// The UI kit's dark stylesheet, made grey: every bluish colour in it becomes a grey of
// the same lightness, and the kit's indigo primary becomes white. The page loads the
// result lazily (virtual module "virtual:vexaro-dark-theme" gives its URL).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { keepUsedKitStyles } from "./kit-styles";

export type Rgb = readonly [number, number, number];

const DARK_THEME_CSS = "primereact/resources/themes/md-dark-indigo/theme.css";
const VIRTUAL_ID = "virtual:vexaro-dark-theme";
const RESOLVED_ID = "\0" + VIRTUAL_ID;
const DEV_URL = "/@vexaro/dark-theme.css";

// The kit's primary colour, which turns white rather than grey.
const PRIMARY: Rgb = [159, 168, 218];

function hue([r, g, b]: Rgb): number {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  if (d === 0) return 0;
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

export function isBluish(rgb: Rgb): boolean {
  const [, , b] = rgb;
  const max = Math.max(...rgb);
  const min = Math.min(...rgb);
  if (max - min <= 40 || b !== max) return false;
  const h = hue(rgb);
  return h >= 180 && h <= 260;
}

// The colour the dark stylesheet uses instead of `rgb`.
export function greyedColour(rgb: Rgb): Rgb {
  if (rgb.every((v, i) => v === PRIMARY[i])) return [255, 255, 255];
  if (!isBluish(rgb)) return rgb;
  const lightness = Math.round((Math.max(...rgb) + Math.min(...rgb)) / 2);
  return [lightness, lightness, lightness];
}

const hex2 = (v: number) => v.toString(16).padStart(2, "0");

function replaceHex(match: string, digits: string): string {
  const full = digits.length <= 4 ? [...digits].map((d) => d + d).join("") : digits;
  const rgb: Rgb = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as unknown as Rgb;
  const out = greyedColour(rgb);
  if (out === rgb) return match;
  return "#" + out.map(hex2).join("") + full.slice(6);
}

const NUMBER = "(\\d{1,3}(?:\\.\\d+)?)";
const RGB_FUNCTION = new RegExp(
  `rgb(a?)\\(\\s*${NUMBER}\\s*[,\\s]\\s*${NUMBER}\\s*[,\\s]\\s*${NUMBER}\\s*(?:[,/]\\s*([\\d.]+%?)\\s*)?\\)`,
  "g",
);
const HEX_COLOUR = /#([0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3,4})\b/g;

function replaceRgbFunction(match: string, a: string, r: string, g: string, b: string, alpha?: string): string {
  const rgb: Rgb = [Number(r), Number(g), Number(b)];
  const out = greyedColour(rgb);
  if (out === rgb) return match;
  const channels = out.join(", ");
  return alpha === undefined ? `rgb${a}(${channels})` : `rgb${a}(${channels}, ${alpha})`;
}

function greyValue(value: string): string {
  return value.replace(HEX_COLOUR, replaceHex).replace(RGB_FUNCTION, replaceRgbFunction);
}

// Rewrites the colours in the declarations of a stylesheet (selectors stay as they are).
export function greyOutBluishColours(css: string): string {
  return css.replace(/:([^;{}]*)/g, (_m, value: string) => ":" + greyValue(value));
}

// The dark stylesheet as the page loads it. Its font faces are the light stylesheet's
// (the same files), which the page already carries, so they are left out here.
export function buildDarkStylesheet(css: string): string {
  return greyOutBluishColours(css.replace(/@font-face\s*\{[^}]*\}/g, ""));
}

function readDarkStylesheet(root: string): string {
  const require = createRequire(root + "/package.json");
  return buildDarkStylesheet(keepUsedKitStyles(readFileSync(require.resolve(DARK_THEME_CSS), "utf8")));
}

export function darkThemePlugin(): Plugin {
  let building = false;
  let root = process.cwd();
  return {
    name: "vexaro-dark-theme",
    configResolved(config) {
      building = config.command === "build";
      root = config.root;
    },
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      if (!building) return `export default ${JSON.stringify(DEV_URL)};`;
      const ref = this.emitFile({ type: "asset", name: "dark-theme.css", source: readDarkStylesheet(root) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
    configureServer(server) {
      server.middlewares.use(DEV_URL, (_req, res) => {
        res.setHeader("content-type", "text/css");
        res.end(readDarkStylesheet(root));
      });
    },
  };
}
