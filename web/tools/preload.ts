// Lets the first screen's files load while the entry script is still being read: the
// fonts the page's stylesheet declares (otherwise found only once text is laid out), and
// the dark stylesheet where the system is dark (the page waits for it before drawing).
import type { HtmlTagDescriptor, Plugin } from "vite";

export const DARK_STYLESHEET_NAME = "dark-theme.css";
const DARK_QUERY = "(prefers-color-scheme: dark)";

// What the preload needs to know of the built files.
export interface BuiltFile {
  fileName: string;
  // The name the file was emitted under, for assets emitted by name.
  name?: string;
  // The text of a stylesheet.
  source?: string;
}

// The preload tags for the built page: `entryStyles` are the file names of the
// stylesheets index.html links.
export function preloadTags(files: readonly BuiltFile[], entryStyles: readonly string[]): HtmlTagDescriptor[] {
  const declared = new Set<string>();
  for (const file of files) {
    if (!entryStyles.includes(file.fileName) || file.source === undefined) continue;
    for (const m of file.source.matchAll(/url\(\s*["']?([^"')]+\.woff2)["']?\s*\)/g)) {
      declared.add(m[1].replace(/^\//, "").replace(/^\.\//, ""));
    }
  }
  const tags: HtmlTagDescriptor[] = [];
  for (const file of files) {
    // Stylesheets refer to fonts beside them in assets/, or from the root.
    const fileInAssets = file.fileName.replace(/^assets\//, "");
    if (declared.has(file.fileName) || declared.has(fileInAssets)) {
      tags.push({
        tag: "link",
        attrs: { rel: "preload", as: "font", type: "font/woff2", href: "/" + file.fileName, crossorigin: "" },
        injectTo: "head",
      });
    }
  }
  const dark = files.find((f) => f.name === DARK_STYLESHEET_NAME);
  if (dark) {
    tags.push({
      tag: "link",
      attrs: { rel: "preload", as: "style", href: "/" + dark.fileName, media: DARK_QUERY },
      injectTo: "head",
    });
  }
  return tags;
}

export function preloadPlugin(): Plugin {
  return {
    name: "vexaro-preload",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        if (!context.bundle) return html;
        const entryStyles = [...html.matchAll(/<link rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
        const files: BuiltFile[] = Object.values(context.bundle).map((output) =>
          output.type === "asset"
            ? {
                fileName: output.fileName,
                name: output.names?.[0],
                source: typeof output.source === "string" ? output.source : undefined,
              }
            : { fileName: output.fileName },
        );
        return { html, tags: preloadTags(files, entryStyles) };
      },
    },
  };
}
