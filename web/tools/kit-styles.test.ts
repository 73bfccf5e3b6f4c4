import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { KIT_COMPONENTS, keepUsedKitStyles } from "./kit-styles";

const ROOTS = ["p-button", "p-tooltip"];
const kept = (css: string) => keepUsedKitStyles(css, ROOTS).replace(/\s+/g, " ").trim();

describe("keepUsedKitStyles", () => {
  it.each([
    ["a used component's rule", ".p-button { color: red }", ".p-button { color: red }"],
    ["its parts and states", ".p-button .p-button-label:hover { a: b }", ".p-button .p-button-label:hover { a: b }"],
    ["shared classes", ".p-disabled, .p-component:disabled { opacity: .4 }", ".p-disabled, .p-component:disabled { opacity: .4 }"],
    ["an unused component's rule", ".p-datatable .p-button { a: b }", ""],
    ["a class that only starts like a used one", ".p-buttonset { a: b }", ""],
    ["other kits' classes", ".ql-snow .p-button { a: b }", ""],
    ["rules that name no class", ":root { --x: 1 } * { box-sizing: border-box }", ":root { --x: 1 } * { box-sizing: border-box }"],
    ["the used selectors of a list", ".p-button:focus, .p-input-filled .p-button:focus { a: b }", ".p-button:focus { a: b }"],
    ["a negated class, which restricts nothing", ".p-button:not(.p-splitbutton-defaultbutton) { a: b }", ".p-button:not(.p-splitbutton-defaultbutton) { a: b }"],
    ["attribute values that look like classes", '.p-button[data-x=".p-menu"] { a: b }', '.p-button[data-x=".p-menu"] { a: b }'],
    ["font faces", '@font-face { font-family: "R"; src: url("./r.woff2") }', '@font-face { font-family: "R"; src: url("./r.woff2") }'],
    ["comments, without their text", "/* .p-menu { } */ .p-button { /* c */ a: b }", ".p-button { a: b }"],
  ])("%s", (_name, css, expected) => {
    expect(kept(css)).toBe(expected);
  });

  it("keeps grouping rules with what is left inside, and drops them when nothing is", () => {
    const css = "@layer kit { .p-menu { a: b } @media (max-width: 9px) { .p-button { c: d } .p-menu { e: f } } }";
    expect(kept(css)).toBe("@layer kit { @media (max-width: 9px) { .p-button { c: d } } }");
    expect(kept("@media print { .p-menu { a: b } }")).toBe("");
  });

  it("keeps only the animations a kept rule runs", () => {
    const css =
      "@keyframes fade-in { from { opacity: 0 } } @keyframes fade-out { to { opacity: 0 } }" +
      " .p-tooltip { animation: fade-in 1s } .p-menu { animation: fade-out 1s }";
    expect(kept(css)).toBe("@keyframes fade-in { from { opacity: 0 } } .p-tooltip { animation: fade-in 1s }");
  });

  it("refuses a stylesheet it cannot read rather than dropping rules by mistake", () => {
    expect(() => keepUsedKitStyles(".p-button { a: b ")).toThrow(/unbalanced/);
  });

  it("keeps the kit theme's rules for buttons and drops those of components the page does not use", () => {
    const require = createRequire(import.meta.url);
    const theme = readFileSync(require.resolve("primereact/resources/themes/md-light-indigo/theme.css"), "utf8");
    const css = keepUsedKitStyles(theme);
    expect(css.length).toBeLessThan(theme.length / 4);
    expect(css).toContain("--primary-color: #3F51B5");
    expect(css).toMatch(/\.p-button \{\s*color: #ffffff;/);
    expect(css).toContain(".p-tooltip .p-tooltip-text");
    expect(css).not.toContain(".p-datatable");
    expect(css).not.toContain("@keyframes checkbox-check");
  });
});

// Every kit module the page imports has its classes kept, and every entry of the table
// is a module the page imports.
describe("KIT_COMPONENTS", () => {
  const src = path.resolve(__dirname, "../src");
  const files = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? files(path.join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [path.join(dir, e.name)] : [],
    );
  const imported = new Set(
    files(src)
      .filter((f) => !/\.test\.tsx?$/.test(f))
      .flatMap((f) => [...readFileSync(f, "utf8").matchAll(/from "primereact\/([a-z]+)"/g)].map((m) => m[1])),
  );

  it("lists exactly the kit modules the page imports", () => {
    expect(new Set(Object.keys(KIT_COMPONENTS))).toEqual(imported);
  });
});
