import { render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setWebsiteBaseUrl } from "../handlers";
import { LocaleProvider } from "../website/LocaleProvider";
import ChangelogPage from "./ChangelogPage";

const BASE = "https://site.test";
let manifest: unknown;

beforeEach(() => {
  setWebsiteBaseUrl(BASE);
  vi.stubGlobal("fetch", async (url: string) =>
    url === `${BASE}/changelog/index.json` ? new Response(JSON.stringify(manifest)) : new Response("", { status: 404 }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const showChangelog = () =>
  render(
    <RouterProvider
      router={createMemoryRouter([{ path: "/", element: <LocaleProvider />, children: [{ index: true, element: <ChangelogPage /> }] }])}
    />,
  );

describe("ChangelogPage", () => {
  // The first render loads the page's UI kit pieces, slow on a busy machine.
  it("shows every entry when the website repeats ids and product names", { timeout: 20_000 }, async () => {
    const errors = vi.spyOn(console, "error");
    manifest = [
      { id: "1", date: "2025-03-02", title: "Splat cropping", summary: "Crop.", kind: "new", products: ["splats", "splats"] },
      { id: "1", date: "2025-03-01", title: "Faster loading", summary: "Quicker.", kind: "improved" },
      { id: "1", date: "0042-07-04", title: "An old one", summary: "Kept.", kind: "fixed" },
    ];
    showChangelog();
    await screen.findByRole("heading", { level: 3, name: "Splat cropping" });
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "Splat cropping",
      "Faster loading",
      "An old one",
    ]);
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["March 2025", "July 42"]);
    expect(screen.getAllByText("splats")).toHaveLength(2);
    expect(errors.mock.calls.flat().join(" ")).not.toMatch(/same key/);
  });
});
