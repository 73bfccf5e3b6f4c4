// The product updates published on the website.
import { getWebsiteBaseUrl } from "../handlers";
import { fetchJsonWithFallback } from "../docs/docsData";
import type { WebsiteLocale } from "../website/translations";

export type ChangelogKind = "new" | "improved" | "fixed" | "removed";
const KINDS: readonly string[] = ["new", "improved", "fixed", "removed"];

export interface ChangelogEntry {
  id: string;
  date: string;
  title: string;
  summary: string;
  kind: ChangelogKind;
  products?: string[];
}

export interface ChangelogMonth {
  // "YYYY-MM"
  key: string;
  entries: ChangelogEntry[];
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const isText = (value: unknown): value is string => typeof value === "string";

// Noon UTC of the entry's day; null for a text that is no calendar date. Every four-digit
// year counts, those before 100 too (Date.UTC would read them as 19xx).
export function entryInstant(date: string): Date | null {
  const match = DATE.exec(date);
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  const instant = new Date(Date.UTC(2000, 0, 1, 12));
  instant.setUTCFullYear(year, month - 1, day);
  return instant.getUTCFullYear() === year && instant.getUTCMonth() === month - 1 && instant.getUTCDate() === day
    ? instant
    : null;
}

function validEntry(value: unknown): ChangelogEntry | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { id, date, title, summary, kind, products } = value as Record<string, unknown>;
  if (![id, date, title, summary].every(isText) || !isText(kind) || !KINDS.includes(kind)) return null;
  if (!entryInstant(date as string)) return null;
  if (products !== undefined && !(Array.isArray(products) && products.every(isText))) return null;
  const entry: ChangelogEntry = {
    id: id as string,
    date: date as string,
    title: title as string,
    summary: summary as string,
    kind: kind as ChangelogKind,
  };
  if (products !== undefined) entry.products = products as string[];
  return entry;
}

// Valid entries, newest date first; equal dates by title.
export function validEntries(manifest: unknown): ChangelogEntry[] {
  if (!Array.isArray(manifest)) return [];
  return manifest
    .map(validEntry)
    .filter((e): e is ChangelogEntry => e !== null)
    .sort((a, b) => (a.date === b.date ? (a.title < b.title ? -1 : a.title > b.title ? 1 : 0) : a.date < b.date ? 1 : -1));
}

export const monthKey = (date: string) => date.slice(0, 7);

// Entries (already sorted) grouped by month, newest month first.
export function groupByMonth(entries: ChangelogEntry[]): ChangelogMonth[] {
  const months: ChangelogMonth[] = [];
  for (const entry of entries) {
    const key = monthKey(entry.date);
    const last = months[months.length - 1];
    if (last?.key === key) last.entries.push(entry);
    else months.push({ key, entries: [entry] });
  }
  return months;
}

// The months that have entries (already sorted), newest first.
export function entryMonths(entries: ChangelogEntry[]): string[] {
  return groupByMonth(entries).map((month) => month.key);
}

const intlLocale = (locale: WebsiteLocale) => (locale === "pt" ? "pt-PT" : "en-US");

// The month in full with the year as the date writes it (the calendar would call the year
// 0000 "1", the same as 0001).
export function formatMonth(key: string, locale: WebsiteLocale): string {
  const instant = entryInstant(`${key}-01`);
  if (!instant) return key;
  return new Intl.DateTimeFormat(intlLocale(locale), { month: "long", year: "numeric", timeZone: "UTC" })
    .formatToParts(instant)
    .map((part) => (part.type === "year" ? String(Number(key.slice(0, 4))) : part.value))
    .join("");
}

export function formatEntryDate(date: string, locale: WebsiteLocale): string {
  const instant = entryInstant(date);
  if (!instant) return date;
  return new Intl.DateTimeFormat(intlLocale(locale), { month: "short", day: "numeric", timeZone: "UTC" }).format(instant);
}

export function changelogAddress(locale: WebsiteLocale): string {
  return `${getWebsiteBaseUrl()}${locale === "pt" ? "/pt" : ""}/changelog/index.json`;
}

export async function loadChangelog(locale: WebsiteLocale, signal?: AbortSignal): Promise<ChangelogEntry[]> {
  return validEntries(await fetchJsonWithFallback(changelogAddress, locale, signal));
}
