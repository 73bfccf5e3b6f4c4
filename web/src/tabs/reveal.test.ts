import { describe, expect, it } from "vitest";
import { scrollDeltaToReveal } from "./reveal";

const view = { left: 100, right: 500 };

describe("scrollDeltaToReveal", () => {
  it.each([
    ["inside", { left: 200, right: 310 }, 0],
    ["exactly filling the view", { left: 100, right: 500 }, 0],
    ["cut at the right end", { left: 450, right: 560 }, 60],
    ["wholly past the right end", { left: 900, right: 1010 }, 510],
    ["cut at the left end", { left: 40, right: 150 }, -60],
    ["wholly before the left end", { left: -400, right: -290 }, -500],
    ["wider than the view: its start shows", { left: 300, right: 900 }, 200],
    ["at fractional positions, rounded outwards (right)", { left: 420.4, right: 530.25 }, 31],
    ["at fractional positions, rounded outwards (left)", { left: 90.6, right: 200.6 }, -10],
  ])("%s", (_name, item, delta) => {
    expect(scrollDeltaToReveal(view, item)).toBe(delta);
  });
});
