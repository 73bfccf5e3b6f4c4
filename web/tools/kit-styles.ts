// The UI kit's theme stylesheets carry rules for every component of the kit; the page
// uses a few. This keeps the rules that can match what the page draws: those of the
// components it imports, the kit's shared classes, and every rule that names no kit
// class at all (variables, font faces, the global box model).
import type { Plugin } from "vite";

// The kit's modules the page imports, each with the class its elements carry; a rule
// of the theme stays when every class it requires belongs to one of these (the class
// itself or one that starts with it and a hyphen) or to the shared classes below.
export const KIT_COMPONENTS: Readonly<Record<string, string>> = {
  button: "p-button",
  checkbox: "p-checkbox",
  dialog: "p-dialog",
  dropdown: "p-dropdown",
  inputswitch: "p-inputswitch",
  inputtext: "p-inputtext",
  inputtextarea: "p-inputtextarea",
  progressspinner: "p-progress-spinner",
  tag: "p-tag",
  tooltip: "p-tooltip",
};

// Classes the kit puts on the elements of any component (each also with its hyphenated
// forms: overlay masks carry "p-component-overlay", pop-ups "p-connected-overlay-enter").
const SHARED_CLASSES = [
  "p-component",
  "p-disabled",
  "p-icon",
  "p-highlight",
  "p-focus",
  "p-invalid",
  "p-hidden-accessible",
  "p-connected-overlay",
  "p-overlay",
];

// The theme stylesheets the page takes from the kit (light in the bundle, dark on demand).
export const KIT_THEME_PATTERN = /[\\/]primereact[\\/]resources[\\/]themes[\\/][^\\/]+[\\/]theme\.css$/;

type Node =
  | { kind: "rule"; prelude: string; body: string }
  | { kind: "group"; prelude: string; children: Node[] }
  | { kind: "at"; prelude: string; body: string | null };

// At-rules whose block holds further rules.
const GROUPING_AT_RULES = /^@(media|supports|layer|container|document)\b/i;

function skipString(css: string, i: number): number {
  const quote = css[i];
  for (i++; i < css.length; i++) {
    if (css[i] === "\\") i++;
    else if (css[i] === quote) return i + 1;
  }
  return i;
}

// The index just past the block that opens at `open`.
function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; ) {
    const c = css[i];
    if (c === '"' || c === "'") i = skipString(css, i);
    else if (c === "/" && css[i + 1] === "*") i = css.indexOf("*/", i + 2) < 0 ? css.length : css.indexOf("*/", i + 2) + 2;
    else {
      if (c === "{") depth++;
      else if (c === "}" && --depth === 0) return i + 1;
      i++;
    }
  }
  throw new Error("unbalanced braces in the kit's stylesheet");
}

function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, "");
}

export function parseStylesheet(css: string): Node[] {
  const nodes: Node[] = [];
  let i = 0;
  while (i < css.length) {
    let j = i;
    // The prelude runs to the block's "{" or, for a statement at-rule, its ";".
    while (j < css.length && css[j] !== "{" && css[j] !== ";" && css[j] !== "}") {
      if (css[j] === '"' || css[j] === "'") j = skipString(css, j);
      else if (css[j] === "/" && css[j + 1] === "*") j = css.indexOf("*/", j + 2) < 0 ? css.length : css.indexOf("*/", j + 2) + 2;
      else j++;
    }
    const prelude = withoutComments(css.slice(i, j)).trim();
    if (j >= css.length || css[j] === "}") {
      if (prelude) throw new Error(`unexpected end of a rule in the kit's stylesheet: ${prelude}`);
      i = j + 1;
      continue;
    }
    if (css[j] === ";") {
      if (prelude) nodes.push({ kind: "at", prelude, body: null });
      i = j + 1;
      continue;
    }
    const end = blockEnd(css, j);
    const body = css.slice(j + 1, end - 1);
    if (GROUPING_AT_RULES.test(prelude)) nodes.push({ kind: "group", prelude, children: parseStylesheet(body) });
    else if (prelude.startsWith("@")) nodes.push({ kind: "at", prelude, body: withoutComments(body).trim() });
    else nodes.push({ kind: "rule", prelude, body: withoutComments(body).trim() });
    i = end;
  }
  return nodes;
}

// Splits at commas outside parentheses and brackets.
function splitSelectors(list: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === "," && depth === 0) {
      parts.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(list.slice(start).trim());
  return parts.filter(Boolean);
}

// The classes an element must carry for the selector to match: classes inside a negation
// restrict nothing, so they do not count.
function requiredClasses(selector: string): string[] {
  let plain = selector;
  for (let previous = ""; previous !== plain; ) {
    previous = plain;
    plain = plain.replace(/:not\([^()]*\)/g, "");
  }
  return [...plain.replace(/\[[^\]]*\]/g, "").matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
}

export function classIsUsed(name: string, roots: readonly string[]): boolean {
  return [...SHARED_CLASSES, ...roots].some((root) => name === root || name.startsWith(root + "-"));
}

function keptSelectors(prelude: string, roots: readonly string[]): string[] {
  return splitSelectors(prelude).filter((selector) => requiredClasses(selector).every((c) => classIsUsed(c, roots)));
}

function filterNodes(nodes: Node[], roots: readonly string[]): Node[] {
  const out: Node[] = [];
  for (const node of nodes) {
    if (node.kind === "rule") {
      const selectors = keptSelectors(node.prelude, roots);
      if (selectors.length) out.push({ ...node, prelude: selectors.join(",\n") });
    } else if (node.kind === "group") {
      const children = filterNodes(node.children, roots);
      if (children.length) out.push({ ...node, children });
    } else {
      out.push(node);
    }
  }
  return out;
}

function keyframesName(node: Node): string | null {
  if (node.kind !== "at") return null;
  const m = /^@(?:-webkit-)?keyframes\s+(\S+)/i.exec(node.prelude);
  return m ? m[1] : null;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\-]/g, "\\$&");
}

// Drops the animations no kept rule refers to.
function dropUnusedKeyframes(nodes: Node[], usedText: string): Node[] {
  return nodes.flatMap((node): Node[] => {
    const name = keyframesName(node);
    if (name !== null) return new RegExp(`(^|[\\s,:])${escapeRegExp(name)}([\\s,;]|$)`).test(usedText) ? [node] : [];
    if (node.kind === "group") {
      const children = dropUnusedKeyframes(node.children, usedText);
      return children.length ? [{ ...node, children }] : [];
    }
    return [node];
  });
}

function declarationsOf(nodes: Node[]): string {
  return nodes
    .map((n) => (n.kind === "rule" ? n.body : n.kind === "group" ? declarationsOf(n.children) : keyframesName(n) ? "" : (n.body ?? "")))
    .join("\n");
}

function serialise(nodes: Node[], indent = ""): string {
  return nodes
    .map((n) => {
      if (n.kind === "group") return `${indent}${n.prelude} {\n${serialise(n.children, indent + "  ")}\n${indent}}`;
      if (n.kind === "at" && n.body === null) return `${indent}${n.prelude};`;
      return `${indent}${n.prelude} {\n${indent}  ${n.body}\n${indent}}`;
    })
    .join("\n");
}

// The theme stylesheet with only the rules that can match the page's elements.
export function keepUsedKitStyles(css: string, roots: readonly string[] = Object.values(KIT_COMPONENTS)): string {
  const kept = filterNodes(parseStylesheet(css), roots);
  return serialise(dropUnusedKeyframes(kept, declarationsOf(kept))) + "\n";
}

// Trims the kit's theme stylesheet wherever the page imports it.
export function kitStylesPlugin(): Plugin {
  return {
    name: "vexaro-kit-styles",
    enforce: "pre",
    transform(code, id) {
      const file = id.split("?")[0];
      if (!KIT_THEME_PATTERN.test(file)) return null;
      return { code: keepUsedKitStyles(code), map: null };
    },
  };
}
