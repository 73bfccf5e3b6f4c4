// The editor's documentation on the website: the manifest of categories and articles,
// and the articles' Markdown texts. Addresses are joined as text onto the website base,
// so nothing in the manifest can point a request at another origin.
import { getWebsiteBaseUrl } from "../handlers";
import type { WebsiteLocale } from "../website/translations";
import { fetchFromWebsite, readCappedText, WebsiteTextTooLarge } from "../website/websiteFetch";

export const EDITOR_DOCS_KEY = "editor";
export const DOCS_ROUTE = `/docs/${EDITOR_DOCS_KEY}`;

export interface DocsArticle {
  slug: string;
  title: string;
  description: string;
  categoryId: string;
  markdownFile: string;
  prevSlug?: string;
  nextSlug?: string;
}

export interface DocsCategory {
  id: string;
  name: string;
  articles: DocsArticle[];
}

// Letters and digits in groups joined by single hyphens.
export const SLUG = /^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$/;

export function postsPath(locale: WebsiteLocale): string {
  return `${getWebsiteBaseUrl()}${locale === "pt" ? "/pt" : ""}/docs/${EDITOR_DOCS_KEY}/posts`;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function validArticle(value: unknown): DocsArticle | null {
  if (!isObject(value)) return null;
  const { slug, title, description, categoryId, markdownFile, prevSlug, nextSlug } = value;
  if (![slug, title, description, categoryId, markdownFile].every(isText)) return null;
  const article: DocsArticle = {
    slug: slug as string,
    title: title as string,
    description: description as string,
    categoryId: categoryId as string,
    markdownFile: markdownFile as string,
  };
  if (isText(prevSlug)) article.prevSlug = prevSlug;
  if (isText(nextSlug)) article.nextSlug = nextSlug;
  return article;
}

// The valid categories; a category with a wrong field or any invalid article is dropped whole.
export function validCategories(manifest: unknown): DocsCategory[] {
  if (!Array.isArray(manifest)) return [];
  const categories: DocsCategory[] = [];
  for (const entry of manifest) {
    if (!isObject(entry) || !isText(entry.id) || !isText(entry.name) || !Array.isArray(entry.articles)) continue;
    const articles = entry.articles.map(validArticle);
    if (articles.some((a) => a === null)) continue;
    categories.push({ id: entry.id, name: entry.name, articles: articles as DocsArticle[] });
  }
  return categories;
}

// The JSON at the locale's address, else (locale other than English, answer not OK) at
// the English one; null when neither answers OK or on any error (a file over the size
// limit or an answer that does not come in time included).
export async function fetchJsonWithFallback(
  address: (locale: WebsiteLocale) => string,
  locale: WebsiteLocale,
  signal?: AbortSignal,
): Promise<unknown> {
  try {
    let response = await fetchFromWebsite(address(locale), signal);
    if (!response.ok && locale !== "en") response = await fetchFromWebsite(address("en"), signal);
    if (!response.ok) return null;
    return JSON.parse(await readCappedText(response));
  } catch {
    return null;
  }
}

export async function loadDocsManifest(locale: WebsiteLocale, signal?: AbortSignal): Promise<DocsCategory[]> {
  return validCategories(await fetchJsonWithFallback((l) => `${postsPath(l)}/index.json`, locale, signal));
}

function articleAddress(markdownFile: string, locale: WebsiteLocale): string {
  return markdownFile.startsWith("/") ? getWebsiteBaseUrl() + markdownFile : `${postsPath(locale)}/${markdownFile}`;
}

export const ARTICLE_TOO_LARGE = "This article is too large to show: it is over 1 MiB.";

export async function loadArticleText(markdownFile: string, locale: WebsiteLocale, signal?: AbortSignal): Promise<string> {
  const first = await fetchFromWebsite(articleAddress(markdownFile, locale), signal);
  let response = first;
  if (!response.ok && locale !== "en") {
    const english = articleAddress(markdownFile, "en");
    if (english !== articleAddress(markdownFile, locale)) response = await fetchFromWebsite(english, signal);
  }
  if (!response.ok) throw new Error(`Failed to load markdown: ${first.status}`);
  try {
    return await readCappedText(response);
  } catch (error) {
    throw error instanceof WebsiteTextTooLarge ? new Error(ARTICLE_TOO_LARGE) : error;
  }
}

export function findArticle(categories: DocsCategory[], slug: string): DocsArticle | undefined {
  for (const category of categories) {
    const article = category.articles.find((a) => a.slug === slug);
    if (article) return article;
  }
  return undefined;
}
