import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { apiClient } from "../library/apiClient";
import { contractViolations } from "./fakeBridge";

// Testing Library unmounts what a test rendered only where the runner has globals.
afterEach(cleanup);

// Every call the fake bridge answered fits the page command list.
afterEach(() => {
  const faults = contractViolations.splice(0);
  if (faults.length) throw new Error(`calls the program would refuse:\n${faults.join("\n")}`);
});

// Pages that load their scripts on first use take a while on a busy machine.
configure({ asyncUtilTimeout: 5000 });

// Unit tests never reach the network: a test that lets the API client send must give it
// an adapter of its own.
beforeEach(() => {
  apiClient.defaults.adapter = (config) =>
    Promise.reject(new Error(`unit tests make no network requests (${apiClient.getUri(config)})`));
});

// jsdom has no media queries: every query answers false unless a test sets
// `mediaQueryMatches` (and calls `fireMediaQueryChange` to announce a change).
type Listener = (event: MediaQueryListEvent) => void;

const listeners = new Map<string, Set<Listener>>();
export const mediaQueryMatches: Record<string, boolean> = {};

export function fireMediaQueryChange(query: string, matches: boolean): void {
  mediaQueryMatches[query] = matches;
  for (const l of listeners.get(query) ?? []) l({ matches, media: query } as MediaQueryListEvent);
}

if (typeof window !== "undefined") window.matchMedia = (query: string) =>
  ({
    media: query,
    get matches() {
      return mediaQueryMatches[query] ?? false;
    },
    addEventListener: (_type: string, l: Listener) => {
      if (!listeners.has(query)) listeners.set(query, new Set());
      listeners.get(query)!.add(l);
    },
    removeEventListener: (_type: string, l: Listener) => listeners.get(query)?.delete(l),
    onchange: null,
    addListener: () => undefined,
    removeListener: () => undefined,
    dispatchEvent: () => false,
  }) as unknown as MediaQueryList;
