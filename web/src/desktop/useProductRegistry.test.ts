import { describe, expect, it } from "vitest";
import { buildProductRegistry } from "./useProductRegistry";

describe("buildProductRegistry", () => {
  const { routes, tiles, authOrigin } = buildProductRegistry("production", "localhost");

  it("sends ten routes in launcher order, the website hidden and the player unlisted", () => {
    expect(routes.map((r) => [r.productType, r.mode, r.listed])).toEqual([
      ["website", "hidden", false],
      ["player", "tab", false],
      ["editor", "tab", true],
      ["stories", "tab", true],
      ["explore", "tab", true],
      ["capture", "tab", true],
      ["splats", "tab", true],
      ["avatars", "tab", true],
      ["stores", "tab", true],
      ["marketplace", "tab", true],
    ]);
    expect(routes.some((r) => r.productType === "components")).toBe(false);
  });

  it("writes each route with its keys in wire order and a production origin", () => {
    expect(Object.keys(routes[2])).toEqual(["productType", "label", "origin", "mode", "listed"]);
    expect(routes[2]).toEqual({
      productType: "editor",
      label: "Editor",
      origin: "https://editor.vexaro.com",
      mode: "tab",
      listed: true,
    });
    expect(routes[0].origin).toBe("https://vexaro.com");
  });

  it("offers eight tiles: the listed routes, with their catalogue rows", () => {
    expect(tiles.map((t) => t.type)).toEqual(routes.filter((r) => r.listed).map((r) => r.productType));
    expect(tiles).toHaveLength(8);
    expect(tiles[0]).toMatchObject({ type: "editor", label: "Editor", url: "https://editor.vexaro.com" });
    expect(tiles[0].config.type).toBe("editor");
    expect(tiles[0].desktop).toEqual({ mode: "tab" });
  });

  it("pushes the sign-in origin with the routes", () => {
    expect(authOrigin).toBe("https://auth.vexaro.com");
  });
});
