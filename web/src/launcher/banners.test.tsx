import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FILE_ASSOCIATIONS_DISMISSED_KEY } from "../desktop/constants";
import type { DefaultHandlerStatus } from "../desktop/types";
import { deferred, type FakeBridge, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { FileAssociationBanner } from "./FileAssociationBanner";
import { LauncherHome } from "./LauncherHome";
import { UpdateBanner } from "./UpdateBanner";
import { type AppUpdateState, useAppUpdate } from "./useAppUpdate";
import { CLAIM_REFUSED, useFileAssociations } from "./useFileAssociations";

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  removeFakeBridge();
  consoleError.mockRestore();
});

// Both notices as Home shows them, without the rest of Home.
function Notices() {
  const update = useAppUpdate();
  const associations = useFileAssociations();
  return (
    <>
      <UpdateBanner update={update} />
      <FileAssociationBanner associations={associations} />
    </>
  );
}

const settle = () => act(async () => {});
const bar = (className: string) => document.querySelector<HTMLElement>(`.${className}`);
const sentence = (className: string) => bar(className)?.querySelector(".notice-bar-sentence")?.textContent ?? null;
const updateText = () => sentence("update-banner");
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const UPDATE = { rid: 7, currentVersion: "0.1.46", version: "0.1.47", date: null, body: null, rawJson: {} };

// A direct-path program whose feed offers 0.1.47; each download waits for the test.
function directBridge(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const downloads: { onEvent: string; done: ReturnType<typeof deferred> }[] = [];
  const bridge = installFakeBridge({
    distribution_channel: () => "direct",
    "plugin:updater|check": () => UPDATE,
    "plugin:updater|download_and_install": (args) => {
      const done = deferred();
      downloads.push({ onEvent: args.onEvent as string, done });
      return done.promise;
    },
    preview_default_handler_state: () => [],
    ...extra,
  });
  const send = (event: unknown) => act(async () => bridge.emit(downloads.at(-1)!.onEvent, event));
  return { bridge, downloads, send };
}

describe("UpdateBanner", () => {
  const noop = () => undefined;
  const state = (over: Partial<AppUpdateState>): AppUpdateState => ({
    stage: "available",
    version: "0.1.47",
    progress: null,
    error: null,
    store: false,
    install: noop,
    restart: noop,
    dismiss: noop,
    ...over,
  });

  it.each([
    // stage, store, progress, error, sentence, action, dismissable
    ["available", false, null, null, "Vexaro 0.1.47 is available.", "Update", true],
    ["available", true, null, null, "Vexaro 0.1.47 is available in the Microsoft Store.", "Open Store", true],
    ["downloading", false, null, null, "Downloading the update…", null, false],
    ["downloading", false, 0.004, null, "Downloading the update… 0%", null, false],
    ["downloading", false, 0.425, null, "Downloading the update… 43%", null, false],
    ["downloading", true, 1, null, "Downloading the update… 100%", null, false],
    [
      "ready",
      false,
      1,
      null,
      "Vexaro 0.1.47 is ready. Restart to finish, and close any tabs with unsaved work first.",
      "Restart now",
      true,
    ],
    ["failed", false, null, "disk full", "The update could not be installed. disk full", "Try again", true],
    ["failed", false, null, null, "The update could not be installed. ", "Try again", true],
    ["failed", true, null, "no store here", "The Microsoft Store could not be opened. no store here", "Try again", true],
  ] as const)("%s (store %s, progress %s, error %s)", (stage, store, progress, error, text, action, dismissable) => {
    render(<UpdateBanner update={state({ stage, store, progress, error })} />);
    expect(updateText()).toBe(text);
    const buttons = screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);
    expect(buttons).toEqual([...(action ? [action] : []), ...(dismissable ? ["Dismiss"] : [])]);
    // The circular arrows once the update waits for a restart, the download arrow before.
    const icon = bar("update-banner")!.querySelector(".notice-bar-icon svg")!.getAttribute("class");
    expect(icon).toContain(stage === "ready" ? "lucide-refresh-cw" : "lucide-download");
  });

  it("shows nothing while idle", () => {
    render(<UpdateBanner update={state({ stage: "idle" })} />);
    expect(bar("update-banner")).toBeNull();
  });
});

describe("the update offer", () => {
  it("downloads with progress that never passes 100 %, installs, and restarts after the unsaved-changes question", async () => {
    const { bridge, downloads, send } = directBridge({ confirm_unsaved: () => true, "plugin:process|restart": () => null });
    render(<Notices />);
    await settle();
    expect(updateText()).toBe("Vexaro 0.1.47 is available.");

    fireEvent.click(button("Update"));
    await settle();
    expect(updateText()).toBe("Downloading the update…");
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
    expect(callsOf(bridge, "plugin:updater|download_and_install")).toEqual([{ rid: 7, onEvent: downloads[0].onEvent }]);

    await send({ event: "Started", data: { contentLength: 200 } });
    expect(updateText()).toBe("Downloading the update…");
    await send({ event: "Progress", data: { chunkLength: 50 } });
    expect(updateText()).toBe("Downloading the update… 25%");
    // A server that sends more than it announced.
    await send({ event: "Progress", data: { chunkLength: 300 } });
    expect(updateText()).toBe("Downloading the update… 100%");
    await send({ event: "Finished" });
    expect(updateText()).toBe("Downloading the update… 100%");

    await act(async () => downloads[0].done.resolve(null));
    expect(updateText()).toBe("Vexaro 0.1.47 is ready. Restart to finish, and close any tabs with unsaved work first.");
    fireEvent.click(button("Restart now"));
    await settle();
    expect(bridge.names().filter((n) => n === "confirm_unsaved" || n.startsWith("plugin:process"))).toEqual([
      "confirm_unsaved",
      "plugin:process|restart",
    ]);
    expect(callsOf(bridge, "confirm_unsaved")).toEqual([{ action: "Restarting" }]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("keeps running when the user keeps unsaved work, and asks once however often Restart is pressed", async () => {
    const answer = deferred<boolean>();
    const { bridge, downloads } = directBridge({
      confirm_unsaved: () => answer.promise,
      "plugin:process|restart": () => null,
    });
    render(<Notices />);
    await settle();
    fireEvent.click(button("Update"));
    await settle();
    await act(async () => downloads[0].done.resolve(null));
    fireEvent.click(button("Restart now"));
    fireEvent.click(button("Restart now"));
    await act(async () => answer.resolve(false));
    expect(bridge.count("confirm_unsaved")).toBe(1);
    expect(bridge.count("plugin:process|restart")).toBe(0);
    expect(updateText()).toMatch(/^Vexaro 0\.1\.47 is ready\./);
  });

  it("shows no percentage while the size is unannounced, until the download finishes", async () => {
    const { downloads, send } = directBridge();
    render(<Notices />);
    await settle();
    fireEvent.click(button("Update"));
    await settle();
    await send({ event: "Started", data: { contentLength: null } });
    await send({ event: "Progress", data: { chunkLength: 4096 } });
    expect(updateText()).toBe("Downloading the update…");
    await send({ event: "Finished" });
    expect(updateText()).toBe("Downloading the update… 100%");
    await act(async () => downloads[0].done.resolve(null));
    expect(updateText()).toMatch(/is ready\./);
  });

  it("says why an install failed and tries again with the same update from the start", async () => {
    const { bridge, downloads, send } = directBridge();
    render(<Notices />);
    await settle();
    fireEvent.click(button("Update"));
    await settle();
    await send({ event: "Started", data: { contentLength: 10 } });
    await send({ event: "Progress", data: { chunkLength: 10 } });
    await act(async () =>
      downloads[0].done.reject("the update's signature is not valid: the signature does not match the file"),
    );
    expect(updateText()).toBe(
      "The update could not be installed. the update's signature is not valid: the signature does not match the file",
    );

    fireEvent.click(button("Try again"));
    await settle();
    expect(updateText()).toBe("Downloading the update…");
    expect(callsOf(bridge, "plugin:updater|download_and_install").map((a) => a.rid)).toEqual([7, 7]);
    expect(bridge.count("plugin:updater|check")).toBe(1);
    await act(async () => downloads[1].done.resolve(null));
    expect(updateText()).toMatch(/is ready\./);
  });

  it.each([
    ["the feed offers nothing newer", () => null, 0],
    ["the check fails", () => Promise.reject("no update feed could be read: Could not resolve host"), 1],
  ])("shows nothing when %s", async (_case, check, consoleLines) => {
    directBridge({ "plugin:updater|check": check });
    render(<Notices />);
    await settle();
    expect(bar("update-banner")).toBeNull();
    expect(consoleError).toHaveBeenCalledTimes(consoleLines);
    if (consoleLines) expect(consoleError.mock.calls[0][0]).toBe("[updater] check failed");
  });

  it("hides on dismiss, installs nothing, and offers the update again to the next launcher", async () => {
    const { bridge } = directBridge();
    const first = render(<Notices />);
    await settle();
    fireEvent.click(button("Dismiss"));
    expect(bar("update-banner")).toBeNull();
    expect(bridge.count("plugin:updater|download_and_install")).toBe(0);
    first.unmount();

    render(<Notices />);
    await settle();
    expect(updateText()).toBe("Vexaro 0.1.47 is available.");
    expect(bridge.count("plugin:updater|check")).toBe(2);
  });

  it("on the store path opens the store, and says so when it cannot", async () => {
    let opened = 0;
    const bridge = installFakeBridge({
      distribution_channel: () => "microsoft-store",
      microsoft_store_update: () => ({ version: "0.2.0" }),
      open_microsoft_store: () => (++opened === 1 ? Promise.reject("The store is busy") : null),
      preview_default_handler_state: () => [],
    });
    render(<Notices />);
    await settle();
    expect(updateText()).toBe("Vexaro 0.2.0 is available in the Microsoft Store.");
    expect(bridge.count("plugin:updater|check")).toBe(0);

    fireEvent.click(button("Open Store"));
    await settle();
    expect(updateText()).toBe("The Microsoft Store could not be opened. The store is busy");
    fireEvent.click(button("Try again"));
    await settle();
    expect(updateText()).toBe("Vexaro 0.2.0 is available in the Microsoft Store.");
    expect(bridge.count("open_microsoft_store")).toBe(2);
  });

  it("stays hidden when the store has nothing newer", async () => {
    installFakeBridge({
      distribution_channel: () => "microsoft-store",
      microsoft_store_update: () => null,
      preview_default_handler_state: () => [],
    });
    render(<Notices />);
    await settle();
    expect(bar("update-banner")).toBeNull();
    expect(consoleError).not.toHaveBeenCalled();
  });
});

// The program's six types; `ours` lists the extensions the program already opens.
const TYPES: [string, string][] = [
  ["ply", "public.polygon-file-format"],
  ["splat", "com.vexaro.splat"],
  ["spz", "com.vexaro.spz"],
  ["ksplat", "com.vexaro.ksplat"],
  ["sog", "com.vexaro.sog"],
  ["glb", "org.khronos.glb"],
];
const rows = (ours: string[]): DefaultHandlerStatus[] =>
  TYPES.map(([extension, contentType]) => ({
    extension,
    contentType,
    current: ours.includes(extension) ? "com.vexaro.desktop" : null,
    ours: ours.includes(extension),
  }));
const typesOf = (extensions: string[]) => TYPES.filter(([e]) => extensions.includes(e)).map(([, t]) => t);

function claimBridge(before: string[], claim: (args: Record<string, unknown>) => unknown) {
  return installFakeBridge({
    distribution_channel: () => "direct",
    "plugin:updater|check": () => null,
    preview_default_handler_state: () => rows(before),
    preview_claim_default_handlers: claim,
  });
}
const associationText = () => sentence("file-association-banner");
const associationError = () => bar("file-association-banner")?.querySelector(".notice-bar-detail")?.textContent ?? null;

describe("the file-type offer", () => {
  it("lists exactly the types another viewer opens, and asks the system for them", async () => {
    const answer = deferred();
    const bridge = claimBridge(["splat", "spz", "ksplat"], () => answer.promise);
    render(<Notices />);
    await settle();
    expect(associationText()).toBe(
      "Open 3D files with Vexaro: .ply, .sog, .glb. Your desktop opens some of these with a viewer that cannot read gaussian splats.",
    );
    expect(bar("file-association-banner")!.querySelector(".notice-bar-icon svg")!.getAttribute("class")).toContain(
      "lucide-file-box",
    );

    fireEvent.click(button("Use Vexaro"));
    expect(button("Asking the system…").disabled).toBe(true);
    fireEvent.click(button("Asking the system…"));
    expect(callsOf(bridge, "preview_claim_default_handlers")).toEqual([{ contentTypes: typesOf(["ply", "sog", "glb"]) }]);

    // The system takes two of the three.
    await act(async () => answer.resolve(rows(["splat", "spz", "ksplat", "ply", "glb"])));
    expect(associationText()).toMatch(/^Open 3D files with Vexaro: \.sog\. /);
    expect(associationError()).toBeNull();
    expect(button("Use Vexaro").disabled).toBe(false);
  });

  it.each([
    ["with every type another viewer's", []],
    // Some types were ours before: the claim still gained nothing.
    ["with half the types ours already", ["splat", "spz", "ksplat"]],
  ])("says so when the system changes nothing, %s", async (_case, before) => {
    claimBridge(before, () => rows(before));
    render(<Notices />);
    await settle();
    const sentenceBefore = associationText();
    fireEvent.click(button("Use Vexaro"));
    await settle();
    expect(associationText()).toBe(sentenceBefore);
    expect(associationError()).toBe(CLAIM_REFUSED);
    expect(button("Use Vexaro").disabled).toBe(false);
  });

  it("shows a failed claim's text and lets the user try again", async () => {
    let tries = 0;
    const bridge = claimBridge([], () => (++tries === 1 ? Promise.reject("the desktop database is not writable") : rows([])));
    render(<Notices />);
    await settle();
    fireEvent.click(button("Use Vexaro"));
    await settle();
    expect(associationError()).toBe("the desktop database is not writable");
    fireEvent.click(button("Use Vexaro"));
    expect(associationError()).toBeNull();
    await settle();
    expect(associationError()).toBe(CLAIM_REFUSED);
    expect(bridge.count("preview_claim_default_handlers")).toBe(2);
  });

  it("goes once every type is ours, without remembering a dismissal", async () => {
    claimBridge(["ply"], () => rows(TYPES.map(([e]) => e)));
    render(<Notices />);
    await settle();
    fireEvent.click(button("Use Vexaro"));
    await settle();
    expect(bar("file-association-banner")).toBeNull();
    expect(localStorage.getItem(FILE_ASSOCIATIONS_DISMISSED_KEY)).toBeNull();
  });

  it("once dismissed, never asks the program again", async () => {
    const bridge = claimBridge([], () => rows([]));
    const first = render(<Notices />);
    await settle();
    fireEvent.click(button("Dismiss"));
    expect(bar("file-association-banner")).toBeNull();
    expect(localStorage.getItem(FILE_ASSOCIATIONS_DISMISSED_KEY)).toBe("true");
    first.unmount();

    render(<Notices />);
    await settle();
    expect(bar("file-association-banner")).toBeNull();
    expect(bridge.count("preview_default_handler_state")).toBe(1);
  });

  it.each([
    ["the state cannot be read", () => Promise.reject("Command preview_default_handler_state not found")],
    ["every type is ours", () => rows(TYPES.map(([e]) => e))],
  ])("shows nothing when %s", async (_case, state) => {
    installFakeBridge({
      distribution_channel: () => "direct",
      "plugin:updater|check": () => null,
      preview_default_handler_state: state,
    });
    render(<Notices />);
    await settle();
    expect(bar("file-association-banner")).toBeNull();
  });
});

describe("Home", () => {
  it("shows the update notice, then the file-type notice, above the greeting", async () => {
    installFakeBridge({
      distribution_channel: () => "direct",
      "plugin:updater|check": () => UPDATE,
      preview_default_handler_state: () => rows(["ply"]),
    });
    render(
      <MemoryRouter>
        <LauncherHome />
      </MemoryRouter>,
    );
    await settle();
    const home = document.querySelector(".launcher-home")!;
    expect([...home.children].slice(0, 3).map((e) => e.className)).toEqual([
      "notice-bar update-banner",
      "notice-bar file-association-banner",
      "launcher-grid",
    ]);
  });
});
