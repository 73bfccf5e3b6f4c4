import { act, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WEBSITE_LOCALE_KEY } from "../../desktop/constants";
import { setWebsiteBaseUrl } from "../handlers";
import { LocaleProvider } from "../website/LocaleProvider";
import { DocsArticlePage, DocsIndex } from "./DocsPages";
import { ARTICLE_TOO_LARGE, loadArticleText, loadDocsManifest, validCategories } from "./docsData";
import { createIndex, docsIndex, forgetDocsIndexes, highlightPieces, search, sectionDocuments, snippetOf } from "./docsSearch";
import { AnchorCounter, plainText, splitSections } from "./markdownText";

const BASE = "https://site.test";
const article = (slug: string, markdownFile = `${slug}.md`) => ({
  slug,
  title: `Title ${slug}`,
  description: `About ${slug}`,
  categoryId: "c",
  markdownFile,
});

// The website: path → body (JSON for .json); anything else is a 404. Records each request.
let site: Record<string, string>;
let requested: string[];
beforeEach(() => {
  setWebsiteBaseUrl(BASE);
  site = {};
  requested = [];
  vi.stubGlobal("fetch", async (url: string) => {
    requested.push(url);
    const body = site[url.slice(BASE.length)];
    return body === undefined ? new Response("not found", { status: 404 }) : new Response(body);
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  forgetDocsIndexes();
  window.localStorage.clear();
});

describe("manifest and articles", () => {
  it("drops a category with a wrong field or an incomplete article, whole", () => {
    const categories = validCategories([
      { id: "a", name: "A", articles: [article("one"), { ...article("two"), prevSlug: "one" }] },
      { id: "b", name: "B", articles: [article("three"), { ...article("four"), title: 4 }] },
      { id: "c", name: 3, articles: [] },
      { id: "d", name: "D", articles: "none" },
    ]);
    expect(categories.map((c) => c.id)).toEqual(["a"]);
    expect(categories[0].articles[1].prevSlug).toBe("one");
    expect(validCategories({})).toEqual([]);
  });

  it("falls back from Portuguese to the English manifest and articles", async () => {
    site["/docs/editor/posts/index.json"] = JSON.stringify([{ id: "a", name: "A", articles: [article("one")] }]);
    site["/docs/editor/posts/one.md"] = "# One";
    expect((await loadDocsManifest("pt")).map((c) => c.id)).toEqual(["a"]);
    expect(await loadArticleText("one.md", "pt")).toBe("# One");
    expect(requested).toEqual([
      `${BASE}/pt/docs/editor/posts/index.json`,
      `${BASE}/docs/editor/posts/index.json`,
      `${BASE}/pt/docs/editor/posts/one.md`,
      `${BASE}/docs/editor/posts/one.md`,
    ]);
  });

  it("reads at most 1 MiB of an article or a manifest", async () => {
    const limit = 1024 * 1024;
    // Two-byte characters: the limit counts bytes, not characters.
    site["/docs/editor/posts/fits.md"] = "é".repeat(limit / 2);
    site["/docs/editor/posts/over.md"] = "é".repeat(limit / 2) + "x";
    site["/docs/editor/posts/huge.md"] = "#".repeat(8 * limit);
    expect((await loadArticleText("fits.md", "en")).length).toBe(limit / 2);
    await expect(loadArticleText("over.md", "en")).rejects.toThrow(ARTICLE_TOO_LARGE);
    await expect(loadArticleText("huge.md", "en")).rejects.toThrow(ARTICLE_TOO_LARGE);
    site["/docs/editor/posts/index.json"] = JSON.stringify([{ id: "a", name: "A".repeat(limit), articles: [article("one")] }]);
    expect(await loadDocsManifest("en")).toEqual([]);
  });

  it("gives up on a website that never answers", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", (_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(init.signal!.reason))),
    );
    const article = loadArticleText("one.md", "en");
    const manifest = loadDocsManifest("en");
    const failed = expect(article).rejects.toThrow("The website did not answer in time.");
    await vi.advanceTimersByTimeAsync(30_000);
    await failed;
    expect(await manifest).toEqual([]);
  });

  it("joins article paths onto the website as text and names the first status on failure", async () => {
    site["/shared/intro.md"] = "intro";
    expect(await loadArticleText("/shared/intro.md", "en")).toBe("intro");
    await expect(loadArticleText("//evil.test/x.md", "en")).rejects.toThrow("Failed to load markdown: 404");
    await expect(loadArticleText("https://evil.test/x.md", "pt")).rejects.toThrow("Failed to load markdown: 404");
    expect(requested.every((url) => url.startsWith(`${BASE}/`))).toBe(true);
  });
});

describe("sections and search", () => {
  const markdown = [
    "Intro text with <b>tags</b> and a [link](https://x.test).",
    "## Install the Editor",
    "> Quote about installing",
    "- item one",
    "```",
    "## not a heading inside code",
    "```",
    "### Install the Editor",
    "| a | b |",
    "|---|:-:|",
    "| 1 | 2 |",
    "## What's new?",
  ].join("\n");

  it("cuts at level-2 and level-3 headings outside code, with numbered repeated anchors", () => {
    const sections = splitSections(markdown);
    expect(sections.map((s) => [s.heading, s.headingId])).toEqual([
      ["", null],
      ["Install the Editor", "install-the-editor"],
      ["Install the Editor", "install-the-editor-1"],
      ["What's new?", "whats-new"],
    ]);
    expect(plainText(sections[1].markdown)).toBe("Quote about installing item one ## not a heading inside code");
    expect(plainText(sections[2].markdown)).toBe("a b 1 2");
    expect(plainText(sections[0].markdown)).toBe("Intro text with tags and a link.");
    const anchors = new AnchorCounter();
    expect(["A b", "A b", "A-b", "A b"].map((h) => anchors.next(h))).toEqual(["a-b", "a-b-1", "a-b-2", "a-b-3"]);
  });

  it("keeps at most two sections per article and twenty in all, each linking to its anchor", () => {
    const many = Array.from({ length: 6 }, (_, i) => `## Splat part ${i}\nsplat text ${i}`).join("\n");
    const documents = Array.from({ length: 15 }, (_, i) => sectionDocuments(`a${i}`, `Article ${i}`, "C", many)).flat();
    const hits = search(createIndex(documents), "splat");
    expect(hits).toHaveLength(20);
    const perArticle = new Map<string, number>();
    for (const hit of hits) perArticle.set(hit.slug, (perArticle.get(hit.slug) ?? 0) + 1);
    expect(Math.max(...perArticle.values())).toBe(2);
    expect(hits[0].id).toMatch(/^a\d+#splat-part-\d$/);
  });

  it("requires every term, and matches prefixes", () => {
    const documents = sectionDocuments("a", "A", "C", "## One\nalpha beta\n## Two\nalpha gamma");
    const index = createIndex(documents);
    expect(search(index, "alpha gam").map((h) => h.headingId)).toEqual(["two"]);
    expect(search(index, "beta gamma")).toEqual([]);
  });

  it("cuts snippets around the earliest matched term", () => {
    const text = `${"x".repeat(100)} target ${"y".repeat(100)}`;
    const snippet = snippetOf(text, ["target"]);
    expect(snippet.startsWith("…")).toBe(true);
    expect(snippet.endsWith("…")).toBe(true);
    expect(snippet.replace(/…/g, "")).toBe(text.slice(11, 191).trim());
    expect(snippetOf("z".repeat(200), ["absent"])).toBe(`${"z".repeat(180)}…`);
    expect(snippetOf("short", ["absent"])).toBe("short");
  });

  it("marks matched terms as pieces, never as markup", () => {
    expect(highlightPieces("Install <b>the</b> INSTALLER", ["install"])).toEqual([
      { text: "Install", match: true },
      { text: " <b>the</b> ", match: false },
      { text: "INSTALL", match: true },
      { text: "ER", match: false },
    ]);
  });

  it("keeps an index only when every article loaded", async () => {
    site["/docs/editor/posts/index.json"] = JSON.stringify([{ id: "a", name: "A", articles: [article("one"), article("two")] }]);
    site["/docs/editor/posts/one.md"] = "## Alpha\ntext";
    const first = await docsIndex("en");
    expect(first.documentCount).toBe(1);
    site["/docs/editor/posts/two.md"] = "## Beta\ntext";
    const second = await docsIndex("en");
    expect(second.documentCount).toBe(2);
    const count = requested.length;
    expect(await docsIndex("en")).toBe(second);
    expect(requested.length).toBe(count);
  });
});

describe("pages", () => {
  const renderAt = (path: string) => {
    const router = createMemoryRouter(
      [
        {
          path: "/docs",
          element: <LocaleProvider />,
          children: [
            { path: "editor", element: <DocsIndex /> },
            { path: "editor/:slug", element: <DocsArticlePage /> },
          ],
        },
      ],
      { initialEntries: [path] },
    );
    return render(<RouterProvider router={router} />);
  };

  it("shows the not-found page for a slug with a dot, without a request", async () => {
    renderAt("/docs/editor/one.md");
    expect(await screen.findByRole("heading", { name: "Page not found" })).toBeTruthy();
    expect(requested).toEqual([]);
  });

  it("renders an article's Markdown with tables and without raw HTML", async () => {
    site["/docs/editor/posts/index.json"] = JSON.stringify([{ id: "a", name: "A", articles: [article("one")] }]);
    site["/docs/editor/posts/one.md"] = "## Start\n\n<img src=x onerror=alert(1)>\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    const { container } = renderAt("/docs/editor/one");
    expect(await screen.findByRole("heading", { name: "Start" })).toBeTruthy();
    expect(container.querySelector("table")).not.toBeNull();
    expect(container.querySelector("img[onerror], img[src='x']")).toBeNull();
    expect(screen.getByRole("heading", { name: "Start" }).id).toBe("start");
  });

  it("shows a failed article load with its message and the way back", async () => {
    site["/docs/editor/posts/index.json"] = JSON.stringify([{ id: "a", name: "A", articles: [article("one")] }]);
    renderAt("/docs/editor/one");
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to load markdown: 404");
    expect(screen.getByRole("link", { name: "Back to docs" })).toBeTruthy();
  });

  it("says so when no manifest can be loaded, in the stored locale", async () => {
    window.localStorage.setItem(WEBSITE_LOCALE_KEY, "pt");
    renderAt("/docs/editor");
    expect(await screen.findByText("Não foi possível carregar a documentação. Tente novamente mais tarde.")).toBeTruthy();
    expect(document.documentElement.lang).toBe("pt-PT");
    await act(async () => undefined);
  });
});
