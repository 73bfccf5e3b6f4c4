import { describe, expect, it } from "vitest";
import { formatEntryDate, formatMonth, groupByMonth, monthRange, validEntries } from "./changelogData";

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

  it("offers only the months from the oldest to the newest entry", () => {
    expect(monthRange(entries)).toEqual(["2025-03", "2025-02", "2025-01"]);
    expect(monthRange(validEntries([entry("a", "2024-11-05"), entry("b", "2025-02-01")]))).toEqual([
      "2025-02",
      "2025-01",
      "2024-12",
      "2024-11",
    ]);
    expect(monthRange([])).toEqual([]);
  });
});
