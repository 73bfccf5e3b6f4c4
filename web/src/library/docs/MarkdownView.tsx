// An article's Markdown as elements. Raw HTML in the text is not rendered; links leave
// the page only through the system's browser, and site paths point at the website.
import type { ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import { useNavigate } from "react-router";
import remarkGfm from "remark-gfm";
import { openInBrowser } from "../../ipc/commands";
import { resolveSitePath } from "../handlers";
import { DOCS_ROUTE, SLUG } from "./docsData";
import { AnchorCounter } from "./markdownText";

const OPENER_SCHEMES = /^(https?:|mailto:)/i;

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (node && typeof node === "object" && "props" in node) {
    return textOf((node as { props: { children?: ReactNode } }).props.children);
  }
  return "";
}

export function MarkdownView({ markdown, postsBase }: { markdown: string; postsBase: string }) {
  const navigate = useNavigate();
  // Anchors are handed out in reading order, as the Docs search computes them.
  const anchors = new AnchorCounter();
  const components: Components = {
    h2: ({ children }) => <h2 id={anchors.next(textOf(children))}>{children}</h2>,
    h3: ({ children }) => <h3 id={anchors.next(textOf(children))}>{children}</h3>,
    a: ({ href = "", children }) => {
      const onClick = (event: { preventDefault(): void }) => {
        event.preventDefault();
        if (OPENER_SCHEMES.test(href)) {
          openInBrowser(href).catch(() => undefined);
        } else if (href.startsWith("#")) {
          document.getElementById(decodeURIComponent(href.slice(1)))?.scrollIntoView();
        } else if (SLUG.test(href.replace(/^\.\//, ""))) {
          navigate(`${DOCS_ROUTE}/${href.replace(/^\.\//, "")}`);
        }
      };
      return (
        <a href={href} onClick={onClick} rel="noopener noreferrer">
          {children}
        </a>
      );
    },
    img: ({ src = "", alt = "" }) => {
      const source = typeof src === "string" ? src : "";
      const resolved = /^https:\/\//i.test(source)
        ? source
        : source.startsWith("/")
          ? resolveSitePath(source)
          : source && !/^[a-z][a-z0-9+.-]*:/i.test(source)
            ? `${postsBase}/${source}`
            : "";
      return resolved ? <img src={resolved} alt={alt} loading="lazy" /> : null;
    },
  };
  return (
    <div className="markdown-body">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml components={components}>
        {markdown}
      </Markdown>
    </div>
  );
}
