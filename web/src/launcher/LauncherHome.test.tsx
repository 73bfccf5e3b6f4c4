import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { buildProductRegistry } from "../desktop/useProductRegistry";
import { useEditorStore } from "../library/editorStore";
import { setWebsiteBaseUrl } from "../library/handlers";
import { deferred, type FakeBridge, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { LauncherHome } from "./LauncherHome";
import { ProductTileGrid } from "./ProductTileGrid";

afterEach(() => {
  removeFakeBridge();
  useEditorStore.setState({ user: null });
});

const renderHome = () =>
  render(
    <MemoryRouter>
      <LauncherHome />
    </MemoryRouter>,
  );

// The tile buttons, by the product label their description belongs to.
const tiles = () => screen.getAllByRole("button").filter((b) => b.classList.contains("product-tile"));
const tileOf = (description: string) => screen.getByText(description).closest("button")!;
const disabledTiles = () => tiles().filter((t) => (t as HTMLButtonElement).disabled);

// The arguments of every call of `cmd`; Home also asks about updates and file types.
const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const EDITOR = "Build interactive XR scenes with assets, logic and templates.";
const STORIES = "Tell stories in XR with scenes, narration and choices.";

describe("LauncherHome", () => {
  it("greets the user by first name and offers the eight listed products", () => {
    installFakeBridge();
    useEditorStore.setState({ user: { id: "u1", name: "  Ana  Silva" } });
    renderHome();
    expect(screen.getByRole("heading", { level: 1, name: "Welcome back, Ana" })).toBeTruthy();
    expect(screen.getByText("Your creative workspace is ready. Pick a product to dive in.")).toBeTruthy();
    expect(tiles()).toHaveLength(8);
  });

  it("disables only the tile being opened, and frees all tiles when any opening settles", async () => {
    const editor = deferred();
    const stories = deferred();
    const bridge = installFakeBridge({
      open_product_tab: ({ productType }) => (productType === "editor" ? editor.promise : stories.promise),
    });
    renderHome();
    fireEvent.click(tileOf(EDITOR));
    fireEvent.click(tileOf(EDITOR));
    expect(bridge.count("open_product_tab")).toBe(1);
    expect(disabledTiles()).toEqual([tileOf(EDITOR)]);

    fireEvent.click(tileOf(STORIES));
    expect(disabledTiles()).toEqual([tileOf(STORIES)]);
    await act(async () => editor.resolve(1));
    expect(disabledTiles()).toEqual([]);

    await act(async () => stories.reject("Unknown product stories. Was the registry pushed?"));
    expect(screen.getByRole("alert").textContent).toBe(
      "Could not open Stories: Unknown product stories. Was the registry pushed?",
    );
    expect(callsOf(bridge, "open_product_tab")).toEqual([{ productType: "editor" }, { productType: "stories" }]);

    fireEvent.click(tileOf(EDITOR));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the tutorial video from the Learn data and opens the blog post in the browser", () => {
    setWebsiteBaseUrl("https://vexaro.com/");
    const bridge = installFakeBridge({ open_in_browser: () => null });
    renderHome();
    const tutorial = screen.getByText("New tutorials online").closest("button")!;
    expect(tutorial.textContent).toContain("Your first scene");
    expect(tutorial.querySelector("img")!.getAttribute("src")).toBe(
      "https://vexaro.com/appPublicAssets/image/learn/your-first-scene.jpg",
    );
    fireEvent.click(screen.getByText("What Are Gaussian Splats?"));
    expect(callsOf(bridge, "open_in_browser")).toEqual([{ url: "https://vexaro.com/blog/what-are-gaussian-splats" }]);
    const cover = screen.getByText("Blog").closest("button")!.querySelector("img")!;
    expect(cover.getAttribute("src")).toBe(
      "https://vexaro.com/appPublicAssets/image/blog/what-are-gaussian-splats-og.png",
    );
  });
});

describe("ProductTileGrid", () => {
  it("marks a browser-mode product with the external-link icon and shows blurb and note", () => {
    const [editor, stories] = buildProductRegistry("production", "localhost").tiles;
    const browserTile = { ...stories, desktop: { mode: "browser" as const, blurb: "Opens on the web.", note: "Beta" } };
    render(<ProductTileGrid tiles={[editor, browserTile]} busyProduct={null} onOpen={() => undefined} />);
    expect(document.querySelectorAll(".product-tile-external")).toHaveLength(1);
    const tile = screen.getByText("Opens on the web.").closest("button")!;
    expect(tile.querySelector(".product-tile-external")).toBeTruthy();
    expect(screen.getByText("Beta")).toBeTruthy();
  });
});
