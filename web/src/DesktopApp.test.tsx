import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DesktopApp } from "./DesktopApp";
import type { VexaroIpc } from "./ipc/types";

function fakeBridge(answers: Record<string, () => Promise<unknown>>): VexaroIpc {
  return {
    invoke: (cmd) => (answers[cmd] ?? (() => Promise.reject(`Command ${cmd} not found`)))(),
    listen: () => Promise.reject("not used"),
    unlisten: () => Promise.reject("not used"),
  };
}

afterEach(() => {
  cleanup();
  delete window.__VEXARO_IPC__;
});

describe("DesktopApp", () => {
  it("shows the application name and version from the program", async () => {
    window.__VEXARO_IPC__ = fakeBridge({
      "plugin:app|name": async () => "Vexaro",
      "plugin:app|version": async () => "0.1.46",
    });
    render(<DesktopApp />);
    expect(await screen.findByRole("heading", { name: "Vexaro" })).toBeTruthy();
    expect(screen.getByText("Version 0.1.46")).toBeTruthy();
  });

  it.each([
    ["a refused command", { "plugin:app|name": async () => "Vexaro" }, "Command plugin:app|version not found"],
    ["no bridge at all", null, "The desktop bridge is not available"],
  ])("shows the error text on %s", async (_name, answers, text) => {
    if (answers) window.__VEXARO_IPC__ = fakeBridge(answers);
    render(<DesktopApp />);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.queryByRole("heading")).toBeNull();
  });
});
