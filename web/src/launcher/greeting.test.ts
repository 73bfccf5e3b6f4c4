import { describe, expect, it } from "vitest";
import { greetingTitle } from "./greeting";

describe("greetingTitle", () => {
  it.each<[string | null | undefined, string]>([
    ["Ana Silva", "Welcome back, Ana"],
    ["  Ana  Maria Silva", "Welcome back, Ana"],
    ["Zoë", "Welcome back, Zoë"],
    ["   ", "Welcome to Vexaro"],
    ["", "Welcome to Vexaro"],
    [null, "Welcome to Vexaro"],
    [undefined, "Welcome to Vexaro"],
  ])("%j → %s", (name, title) => {
    expect(greetingTitle(name)).toBe(title);
  });
});
