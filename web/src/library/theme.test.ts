import { afterEach, describe, expect, it, vi } from "vitest";
import { fireMediaQueryChange, mediaQueryMatches } from "../test/setup";
import { getTheme, initTheme, subscribeTheme } from "./theme";

const DARK = "(prefers-color-scheme: dark)";
const darkLink = () => document.getElementById("vexaro-dark-theme") as HTMLLinkElement | null;

afterEach(() => {
  delete window.__VEXARO_DESKTOP__;
});

describe("initTheme in the shell", () => {
  it("follows the system colour scheme and loads the dark stylesheet once", async () => {
    window.__VEXARO_DESKTOP__ = true;
    mediaQueryMatches[DARK] = false;
    const seen: string[] = [];
    const stop = subscribeTheme((theme) => seen.push(theme));

    await initTheme();
    expect(getTheme()).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(darkLink()).toBeNull();

    fireMediaQueryChange(DARK, true);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    const link = darkLink()!;
    expect(link.rel).toBe("stylesheet");
    expect(link.disabled).not.toBe(true);

    fireMediaQueryChange(DARK, false);
    expect(darkLink()!.disabled).toBe(true);
    fireMediaQueryChange(DARK, true);
    expect(document.querySelectorAll("#vexaro-dark-theme")).toHaveLength(1);
    expect(darkLink()!.disabled).not.toBe(true);
    expect(seen).toEqual(["light", "dark", "light", "dark"]);
    stop();
  });

  it("resolves only once the dark stylesheet has loaded", async () => {
    window.__VEXARO_DESKTOP__ = true;
    darkLink()?.remove();
    mediaQueryMatches[DARK] = true;
    const done = vi.fn();
    const started = initTheme().then(done);
    await Promise.resolve();
    expect(done).not.toHaveBeenCalled();
    darkLink()!.dispatchEvent(new Event("load"));
    await started;
    expect(done).toHaveBeenCalled();
  });
});
