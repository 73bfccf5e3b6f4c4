// Full-text search over the sections of every Docs article.
import MiniSearch, { type SearchResult } from "minisearch";
import type { WebsiteLocale } from "../website/translations";
import { type DocsCategory, loadArticleText, loadDocsManifest } from "./docsData";
import { plainText, splitSections } from "./markdownText";

export interface SectionDocument {
  id: string;
  slug: string;
  articleTitle: string;
  category: string;
  heading: string;
  headingId: string | null;
  text: string;
}

export interface DocsSearchHit {
  id: string;
  slug: string;
  articleTitle: string;
  heading: string;
  headingId: string | null;
  snippet: string;
  // The document terms the query matched (lower case), for highlighting.
  terms: string[];
}

export const MAX_PER_ARTICLE = 2;
export const MAX_RESULTS = 20;
const SNIPPET_REACH = 90;
const SNIPPET_HEAD = 180;

export function sectionDocuments(slug: string, articleTitle: string, category: string, markdown: string): SectionDocument[] {
  return splitSections(markdown).map((section) => ({
    id: section.headingId ? `${slug}#${section.headingId}` : slug,
    slug,
    articleTitle,
    category,
    heading: section.heading,
    headingId: section.headingId,
    text: plainText(section.markdown),
  }));
}

export function createIndex(documents: SectionDocument[]): MiniSearch<SectionDocument> {
  const index = new MiniSearch<SectionDocument>({
    fields: ["heading", "articleTitle", "text"],
    storeFields: ["slug", "articleTitle", "category", "heading", "headingId", "text"],
    searchOptions: {
      boost: { heading: 3, articleTitle: 2, text: 1 },
      prefix: true,
      fuzzy: 0.2,
      combineWith: "AND",
    },
  });
  // Ids are unique per article; a duplicate section id (two identical slugs in the
  // manifest) keeps the first.
  const seen = new Set<string>();
  index.addAll(documents.filter((d) => !seen.has(d.id) && seen.add(d.id)));
  return index;
}

// From 90 characters before to 90 after the earliest occurrence of a matched term, with
// "…" where text was cut; the first 180 characters when no term occurs.
export function snippetOf(text: string, terms: string[]): string {
  const lower = text.toLowerCase();
  let first = -1;
  for (const term of terms) {
    const at = term ? lower.indexOf(term.toLowerCase()) : -1;
    if (at !== -1 && (first === -1 || at < first)) first = at;
  }
  if (first === -1) return text.length > SNIPPET_HEAD ? `${text.slice(0, SNIPPET_HEAD)}…` : text;
  const start = Math.max(0, first - SNIPPET_REACH);
  const end = Math.min(text.length, first + SNIPPET_REACH);
  return `${start > 0 ? "…" : ""}${text.slice(start, end).trim()}${end < text.length ? "…" : ""}`;
}

export function search(index: MiniSearch<SectionDocument>, query: string): DocsSearchHit[] {
  const perArticle = new Map<string, number>();
  const hits: DocsSearchHit[] = [];
  for (const result of index.search(query) as (SearchResult & SectionDocument)[]) {
    const count = perArticle.get(result.slug) ?? 0;
    if (count >= MAX_PER_ARTICLE) continue;
    perArticle.set(result.slug, count + 1);
    hits.push({
      id: String(result.id),
      slug: result.slug,
      articleTitle: result.articleTitle,
      heading: result.heading,
      headingId: result.headingId,
      snippet: snippetOf(result.text, result.terms),
      terms: result.terms,
    });
    if (hits.length >= MAX_RESULTS) break;
  }
  return hits;
}

// Pieces of a text with the terms marked, for drawing the highlights as elements.
export function highlightPieces(text: string, terms: string[]): { text: string; match: boolean }[] {
  const wanted = [...new Set(terms.filter(Boolean).map((t) => t.toLowerCase()))].sort((a, b) => b.length - a.length);
  if (wanted.length === 0) return [{ text, match: false }];
  const pattern = new RegExp(`(${wanted.map((t) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|")})`, "gi");
  return text
    .split(pattern)
    .filter((piece) => piece !== "")
    .map((piece) => ({ text: piece, match: wanted.includes(piece.toLowerCase()) }));
}

// One index per locale for the page's life. An index built while some articles failed to
// load serves the search that built it and is not kept, so the next search tries again.
const built = new Map<WebsiteLocale, MiniSearch<SectionDocument>>();
const building = new Map<WebsiteLocale, Promise<MiniSearch<SectionDocument>>>();

async function buildIndex(locale: WebsiteLocale): Promise<{ index: MiniSearch<SectionDocument>; complete: boolean }> {
  const categories: DocsCategory[] = await loadDocsManifest(locale);
  let complete = categories.length > 0;
  const documents = (
    await Promise.all(
      categories.flatMap((category) =>
        category.articles.map(async (article) => {
          try {
            const text = await loadArticleText(article.markdownFile, locale);
            return sectionDocuments(article.slug, article.title, category.name, text);
          } catch {
            complete = false;
            return [];
          }
        }),
      ),
    )
  ).flat();
  return { index: createIndex(documents), complete };
}

export function docsIndex(locale: WebsiteLocale): Promise<MiniSearch<SectionDocument>> {
  const ready = built.get(locale);
  if (ready) return Promise.resolve(ready);
  let pending = building.get(locale);
  if (!pending) {
    pending = buildIndex(locale).then(
      ({ index, complete }) => {
        building.delete(locale);
        if (complete) built.set(locale, index);
        return index;
      },
      (error: unknown) => {
        building.delete(locale);
        throw error;
      },
    );
    building.set(locale, pending);
  }
  return pending;
}

// Tests only.
export function forgetDocsIndexes(): void {
  built.clear();
  building.clear();
}
