// Markdown into the parts the Docs search needs: sections at level-2 and level-3
// headings, heading anchors as the common renderers make them, and plain text.

const FENCE = /^\s{0,3}(```|~~~)/;
const SECTION_HEADING = /^\s{0,3}(#{2,3})\s+(.*?)\s*#*\s*$/;

// Inline Markdown to its visible text.
export function inlineText(markdown: string): string {
  return markdown
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\[[^\]]*\]/g, "$1")
    .replace(/<[^>]*>/g, "")
    .replace(/`+([^`]*)`+/g, "$1")
    .replace(/(\*\*|__)(.*?)\1/g, "$2")
    .replace(/(\*|_)(.*?)\1/g, "$2")
    .replace(/~~(.*?)~~/g, "$1");
}

// Lower case, punctuation removed, spaces turned into hyphens.
export function headingAnchor(text: string): string {
  return inlineText(text)
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, "")
    .replace(/ /g, "-");
}

// Anchors of one article: a repeated one gets "-1", "-2", … in order.
export class AnchorCounter {
  private seen = new Map<string, number>();
  next(text: string): string {
    const base = headingAnchor(text);
    let anchor = base;
    let count = this.seen.get(base) ?? 0;
    while (this.seen.has(anchor)) anchor = `${base}-${++count}`;
    this.seen.set(base, count);
    this.seen.set(anchor, 0);
    return anchor;
  }
}

// Markdown syntax, tables' rule lines, quote and list markers and HTML tags removed,
// white space collapsed.
export function plainText(markdown: string): string {
  const lines: string[] = [];
  let inFence: string | null = null;
  for (const raw of markdown.split("\n")) {
    const fence = FENCE.exec(raw);
    if (fence) {
      if (inFence === null) inFence = fence[1];
      else if (fence[1] === inFence) inFence = null;
      continue;
    }
    // Code is text as it stands.
    if (inFence !== null) {
      lines.push(raw);
      continue;
    }
    if (/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/.test(raw)) continue;
    let line = raw.replace(/^\s*(>\s*)+/, "");
    line = line.replace(/^\s*(?:[-*+]|\d+[.)])\s+(\[[ xX]\]\s+)?/, "");
    line = line.replace(/^\s{0,3}#{1,6}\s+/, "").replace(/\s+#+\s*$/, "");
    line = line.replace(/^\s*([-*_]\s*){3,}$/, "");
    line = inlineText(line).replace(/\|/g, " ");
    lines.push(line);
  }
  return lines.join(" ").replace(/\s+/g, " ").trim();
}

export interface MarkdownSection {
  heading: string;
  headingId: string | null;
  markdown: string;
}

// The article's text before its first heading, then one section per "## " or "### "
// heading outside fenced code.
export function splitSections(markdown: string): MarkdownSection[] {
  const anchors = new AnchorCounter();
  const sections: MarkdownSection[] = [{ heading: "", headingId: null, markdown: "" }];
  let inFence: string | null = null;
  for (const line of markdown.split("\n")) {
    const fence = FENCE.exec(line);
    if (fence) {
      if (inFence === null) inFence = fence[1];
      else if (fence[1] === inFence) inFence = null;
    }
    const heading = inFence === null && !fence ? SECTION_HEADING.exec(line) : null;
    if (heading) {
      const text = inlineText(heading[2]).trim();
      sections.push({ heading: text, headingId: anchors.next(heading[2]), markdown: "" });
    } else {
      sections[sections.length - 1].markdown += `${line}\n`;
    }
  }
  return sections.filter((s, i) => i > 0 || s.markdown.trim() !== "");
}
