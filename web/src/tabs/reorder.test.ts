import { describe, expect, it } from "vitest";
import { reorderedIds } from "./reorder";

describe("reorderedIds", () => {
  it.each<[string, number[], number | null, number, number[] | null]>([
    ["drop on the left neighbour moves before it", [1, 2, 3], 2, 1, [2, 1, 3]],
    ["drop on the right neighbour keeps the order (still sent)", [1, 2, 3], 1, 2, [1, 2, 3]],
    ["the last tab moves to the front", [1, 2, 3], 3, 1, [3, 1, 2]],
    ["the first tab lands before the last, never after it", [1, 2, 3], 1, 3, [2, 1, 3]],
    ["a drop on itself sends nothing", [1, 2, 3], 2, 2, null],
    ["no drag sends nothing", [1, 2, 3], null, 2, null],
    ["a target that is gone sends nothing", [1, 2, 3], 1, 9, null],
  ])("%s", (_name, ids, dragged, target, expected) => {
    expect(reorderedIds(ids, dragged, target)).toEqual(expected);
  });
});
