import { describe, expect, it } from "vitest";
import { entryMonths, formatEntryDate, formatMonth, groupByMonth, validEntries } from "./changelogData";

const entry = (id: string, date: string, title = id, extra: object = {}) => ({
  id,
  date,
  title,
  summary: "s",
  kind: "new",
  ...extra,
});

describe("validEntries", () => {
  it("drops invalid entries and sorts newest first, equal dates by title", () => {
    const entries = validEntries([
      entry("a", "2025-03-01", "Beta"),
      entry("b", "2025-03-01", "Alpha"),
      entry("c", "2025-04-30"),
      entry("bad-kind", "2025-05-01", "x", { kind: "changed" }),
      entry("bad-date", "2025-5-01"),
      entry("no-day", "2025-02-30"),
      entry("bad-products", "2025-01-01", "x", { products: ["editor", 3] }),
      { ...entry("no-title", "2025-01-01"), title: undefined },
      "not an entry",
      entry("tags", "2024-12-31", "t", { products: ["editor"] }),
    ]);
    expect(entries.map((e) => e.id)).toEqual(["c", "b", "a", "tags"]);
    expect(entries[3].products).toEqual(["editor"]);
  });

  it("keeps every four-digit year, those before 100 too", () => {
    const entries = validEntries([entry("y0", "0000-01-01"), entry("y42", "0042-07-04"), entry("y99", "0099-12-31"), entry("y100", "0100-01-01")]);
    expect(entries.map((e) => e.id)).toEqual(["y100", "y99", "y42", "y0"]);
    expect(validEntries([entry("leap", "0004-02-29"), entry("no-leap", "0100-02-29")]).map((e) => e.id)).toEqual(["leap"]);
    expect(formatMonth("0042-07", "en")).toBe("July 42");
    expect(formatMonth("0000-01", "en")).toBe("January 0");
    expect(formatEntryDate("0042-07-04", "en")).toBe("Jul 4");
  });

  it("reads anything but an array as no entries", () => {
    expect(validEntries({ entries: [] })).toEqual([]);
  });
});

describe("months", () => {
  const entries = validEntries([entry("a", "2025-03-31"), entry("b", "2025-01-01"), entry("c", "2025-03-01")]);

  it("groups by the month of the date, whatever the machine's time zone", () => {
    expect(groupByMonth(entries).map((g) => [g.key, g.entries.map((e) => e.id)])).toEqual([
      ["2025-03", ["a", "c"]],
      ["2025-01", ["b"]],
    ]);
    expect(formatMonth("2025-01", "en")).toBe("January 2025");
    expect(formatMonth("2025-01", "pt")).toBe("janeiro de 2025");
    expect(formatEntryDate("2025-03-01", "en")).toBe("Mar 1");
    expect(formatEntryDate("2025-12-31", "en")).toBe("Dec 31");
  });

  it.each([
    { dates: ["2025-03-31", "2025-01-01", "2025-03-01"], months: ["2025-03", "2025-01"] },
    { dates: ["0100-01-01", "9999-12-31"], months: ["9999-12", "0100-01"] },
    { dates: ["2205-06-01", "2025-06-01", "2025-05-31"], months: ["2205-06", "2025-06", "2025-05"] },
    { dates: [], months: [] },
  ])("offers only the months that have entries: $dates", ({ dates, months }) => {
    expect(entryMonths(validEntries(dates.map((date, i) => entry(String(i), date))))).toEqual(months);
  });
});
