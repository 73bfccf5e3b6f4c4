// Draws the product logos under public/appPublicAssets/svg/productLogos/: for each row
// of src/launcher/logoSizes.json a PNG of that size and its WebP renditions
// "<base>-h<height>.webp" at the launcher's rendition heights. Run by hand when the
// table changes (node tools/make-logos.mjs); the outputs are kept in the repository.
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const outDir = path.join(webDir, "public/appPublicAssets/svg/productLogos");
const sizes = JSON.parse(await readFile(path.join(webDir, "src/launcher/logoSizes.json"), "utf8"));
const VARIANT_HEIGHTS = [48, 96, 160, 240];

// The word each logo shows, and its mark's colour.
const ART = {
  "editor-logo": ["Editor", "#4f46e5"],
  "player-logo": ["Player", "#0f766e"],
  "stories-logo": ["Stories", "#be185d"],
  "explore-logo": ["Explore", "#0369a1"],
  "capture-logo": ["Capture", "#b45309"],
  "splats-logo": ["Splat Studio", "#7c3aed"],
  "avatars-logo": ["Avatars", "#15803d"],
  "stores-logo": ["Stores", "#c2410c"],
  "marketplace-logo": ["Marketplace", "#1d4ed8"],
  "preview-logo": ["Preview", "#4b5563"],
};

function draw(width, height, word, colour, variantHeights) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const mark = height * 0.72;
  const top = (height - mark) / 2;
  g.fillStyle = colour;
  g.beginPath();
  g.roundRect(0, top, mark, mark, mark * 0.22);
  g.fill();
  g.fillStyle = "#ffffff";
  g.beginPath();
  g.moveTo(mark * 0.22, top + mark * 0.24);
  g.lineTo(mark * 0.38, top + mark * 0.24);
  g.lineTo(mark * 0.5, top + mark * 0.6);
  g.lineTo(mark * 0.62, top + mark * 0.24);
  g.lineTo(mark * 0.78, top + mark * 0.24);
  g.lineTo(mark * 0.58, top + mark * 0.78);
  g.lineTo(mark * 0.42, top + mark * 0.78);
  g.closePath();
  g.fill();
  const left = mark * 1.2;
  let size = height * 0.62;
  g.fillStyle = "#111111";
  g.textBaseline = "middle";
  for (;;) {
    g.font = `700 ${size}px sans-serif`;
    if (g.measureText(word).width <= width - left - 4 || size < 8) break;
    size -= 2;
  }
  g.fillText(word, left, height / 2);
  const scaled = (h) => {
    const c = document.createElement("canvas");
    c.height = h;
    c.width = Math.floor((h * width) / height + 0.5);
    const s = c.getContext("2d");
    s.imageSmoothingQuality = "high";
    s.drawImage(canvas, 0, 0, c.width, c.height);
    return c.toDataURL("image/webp", 0.9);
  };
  return { png: canvas.toDataURL("image/png"), webp: Object.fromEntries(variantHeights.map((h) => [h, scaled(h)])) };
}

const bytes = (dataUrl) => Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64");

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--headless"] });
try {
  const page = await browser.newPage();
  for (const [base, [width, height]] of Object.entries(sizes)) {
    const [word, colour] = ART[base];
    const out = await page.evaluate(`(${draw})(${width}, ${height}, ${JSON.stringify(word)}, ${JSON.stringify(colour)}, ${JSON.stringify(VARIANT_HEIGHTS)})`);
    await writeFile(path.join(outDir, `${base}.png`), bytes(out.png));
    for (const [h, url] of Object.entries(out.webp)) await writeFile(path.join(outDir, `${base}-h${h}.webp`), bytes(url));
  }
} finally {
  await browser.close();
}
