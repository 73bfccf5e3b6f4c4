// Docs: the index of the editor's articles with the section search, and one page per
// article.
import { ArrowLeft, ArrowRight, ChevronRight, Search } from "lucide-react";
import { InputText } from "primereact/inputtext";
import { useEffect, useRef, useState } from "react";
import { Link, useLocation, useParams } from "react-router";
import { PageTitle } from "../PageTitle";
import { useWebsiteLocale } from "../website/LocaleProvider";
import { NotFoundPage, WebsiteFooter } from "../website/WebsiteFooter";
import { type DocsArticle, DOCS_ROUTE, type DocsCategory, findArticle, loadArticleText, loadDocsManifest, postsPath, SLUG } from "./docsData";
import { type DocsSearchHit, docsIndex, highlightPieces, search } from "./docsSearch";
import { MarkdownView as MarkdownView } from "./MarkdownView";
import "./docs.css";

const SEARCH_DELAY_MS = 200;

function Highlighted({ text, terms }: { text: string; terms: string[] }) {
  return (
    <>
      {highlightPieces(text, terms).map((piece, i) => (piece.match ? <mark key={i}>{piece.text}</mark> : piece.text))}
    </>
  );
}

function DocsSearch() {
  const { locale, t } = useWebsiteLocale();
  const [query, setQuery] = useState("");
  const [pending, setPending] = useState(false);
  const [results, setResults] = useState<{ query: string; hits: DocsSearchHit[] } | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    const wanted = query.trim();
    if (!wanted) {
      setPending(false);
      setResults(null);
      return;
    }
    setPending(true);
    let current = true;
    const timer = setTimeout(() => {
      docsIndex(locale).then(
        (index) => {
          if (!current || !live.current) return;
          setResults({ query: wanted, hits: search(index, wanted) });
          setPending(false);
        },
        () => {
          if (!current || !live.current) return;
          setResults({ query: wanted, hits: [] });
          setPending(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, locale]);

  return (
    <div className="docs-search">
      <span className="docs-search-field">
        <Search size={16} />
        <InputText
          type="search"
          value={query}
          placeholder={t("docs.searchPlaceholder")}
          aria-label={t("docs.searchPlaceholder")}
          onFocus={() => void docsIndex(locale).catch(() => undefined)}
          onChange={(event) => setQuery(event.target.value)}
        />
      </span>
      {pending ? (
        <p className="docs-search-status">{t("docs.searching")}</p>
      ) : results && results.hits.length === 0 ? (
        <p className="docs-search-status">
          {t("docs.noResultsPrefix")}"{results.query}".
        </p>
      ) : results ? (
        <div className="docs-search-results">
          <p className="docs-search-status">
            {results.hits.length}
            {results.hits.length === 1 ? t("docs.result") : t("docs.results")}
          </p>
          <ul>
            {results.hits.map((hit) => (
              <li key={hit.id}>
                <Link to={`${DOCS_ROUTE}/${hit.slug}${hit.headingId ? `#${hit.headingId}` : ""}`}>
                  <strong>
                    {hit.articleTitle}
                    {hit.heading ? ` › ${hit.heading}` : ""}
                  </strong>
                  <span className="docs-snippet">
                    <Highlighted text={hit.snippet} terms={hit.terms} />
                  </span>
                </Link>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

function useManifest(): DocsCategory[] | null {
  const { locale } = useWebsiteLocale();
  const [categories, setCategories] = useState<DocsCategory[] | null>(null);
  useEffect(() => {
    const abort = new AbortController();
    loadDocsManifest(locale, abort.signal).then((loaded) => {
      if (!abort.signal.aborted) setCategories(loaded);
    });
    return () => abort.abort();
  }, [locale]);
  return categories;
}

export function DocsIndex() {
  const { t } = useWebsiteLocale();
  const categories = useManifest();
  return (
    <div className="docs-page">
      <div className="docs-hero">
        <PageTitle title={t("docs.title")} subtitle={t("docs.description")} />
        <DocsSearch />
      </div>
      {categories !== null && categories.length === 0 && <p className="docs-empty">{t("docs.loadFailed")}</p>}
      {categories?.map((category) => (
        <section key={category.id} className="docs-category" aria-label={category.name}>
          <h2>{category.name}</h2>
          <ul>
            {category.articles.map((article) => (
              <li key={article.slug}>
                <Link to={`${DOCS_ROUTE}/${article.slug}`}>
                  <span>
                    <strong>{article.title}</strong>
                    <span>{article.description}</span>
                  </span>
                  <ChevronRight size={18} />
                </Link>
              </li>
            ))}
          </ul>
        </section>
      ))}
      <WebsiteFooter />
    </div>
  );
}

type ArticleState =
  | { state: "loading" }
  | { state: "missing" }
  | { state: "error"; message: string }
  | { state: "ready"; article: DocsArticle; text: string };

export function DocsArticlePage() {
  const { slug = "" } = useParams();
  const { locale, t } = useWebsiteLocale();
  const location = useLocation();
  const validSlug = SLUG.test(slug);
  const [loaded, setLoaded] = useState<ArticleState>({ state: "loading" });

  useEffect(() => {
    if (!validSlug) return;
    const abort = new AbortController();
    setLoaded({ state: "loading" });
    (async () => {
      const categories = await loadDocsManifest(locale, abort.signal);
      const article = findArticle(categories, slug);
      if (!article) return { state: "missing" } as const;
      const text = await loadArticleText(article.markdownFile, locale, abort.signal);
      return text.trim() ? ({ state: "ready", article, text } as const) : ({ state: "missing" } as const);
    })().then(
      (result) => !abort.signal.aborted && setLoaded(result),
      (error: unknown) =>
        !abort.signal.aborted && setLoaded({ state: "error", message: error instanceof Error ? error.message : String(error) }),
    );
    return () => abort.abort();
  }, [slug, locale, validSlug]);

  // A search result names the section it found.
  useEffect(() => {
    if (loaded.state !== "ready" || !location.hash) return;
    document.getElementById(decodeURIComponent(location.hash.slice(1)))?.scrollIntoView();
  }, [loaded, location.hash]);

  if (!validSlug || loaded.state === "missing") {
    return (
      <div className="docs-page">
        <NotFoundPage backTo={DOCS_ROUTE} backLabel={t("docs.back")} />
        <WebsiteFooter />
      </div>
    );
  }
  if (loaded.state === "loading") return <div className="docs-page" />;
  if (loaded.state === "error") {
    return (
      <div className="docs-page">
        <p className="docs-error" role="alert">
          {loaded.message}
        </p>
        <Link to={DOCS_ROUTE}>{t("docs.back")}</Link>
        <WebsiteFooter />
      </div>
    );
  }
  const { article, text } = loaded;
  return (
    <div className="docs-page">
      <Link className="docs-back" to={DOCS_ROUTE}>
        <ArrowLeft size={16} /> {t("docs.back")}
      </Link>
      <article className="docs-article">
        <PageTitle title={article.title} subtitle={article.description} />
        <MarkdownView markdown={text} postsBase={postsPath(locale)} />
      </article>
      <nav className="docs-pager" aria-label="Articles">
        {article.prevSlug ? (
          <Link to={`${DOCS_ROUTE}/${article.prevSlug}`}>
            <ArrowLeft size={16} /> {t("docs.previous")}
          </Link>
        ) : (
          <span />
        )}
        {article.nextSlug && (
          <Link to={`${DOCS_ROUTE}/${article.nextSlug}`}>
            {t("docs.next")} <ArrowRight size={16} />
          </Link>
        )}
      </nav>
      <WebsiteFooter />
    </div>
  );
}
