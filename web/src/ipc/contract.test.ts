// The page's side of the page command list: every wrapper sends a listed command with
// exactly its listed arguments, and every listed command of the main page has a wrapper.
// The program's side is checked in tests/unit/command_contract_test.cpp.
import { afterEach, describe, expect, it } from "vitest";
import { contractViolations, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import * as app from "./app";
import * as commands from "./commands";
import { callViolation, PAGE_COMMANDS } from "./contract";
import { checkForUpdate, restartApp } from "./updater";
import * as windowCommands from "./window";

afterEach(removeFakeBridge);

// One call of each wrapper, with arguments of the kinds the page passes.
const ROUTE = { productType: "editor", label: "Editor", origin: "https://editor.vexaro.test", mode: "tab", listed: true };
const WRAPPER_CALLS: Record<string, () => Promise<unknown>> = {
  setProductRegistry: () => commands.setProductRegistry([ROUTE] as never, "https://auth.vexaro.test"),
  setAppTheme: () => commands.setAppTheme("dark"),
  openInBrowser: () => commands.openInBrowser("https://vexaro.test/upgrade"),
  getTabState: () => commands.getTabState(),
  openProductTab: () => commands.openProductTab("editor"),
  activateTab: () => commands.activateTab(2),
  closeTab: () => commands.closeTab(2),
  reorderTabs: () => commands.reorderTabs([2, 1]),
  reloadAllTabs: () => commands.reloadAllTabs(),
  confirmUnsaved: () => commands.confirmUnsaved("Signing out"),
  restoreTabs: () => commands.restoreTabs(),
  showNewTabMenu: () => commands.showNewTabMenu(10.5, 44),
  showTabMenu: () => commands.showTabMenu(2, 120, 30),
  configureAuth: () => commands.configureAuth("https://auth.vexaro.test/realms/vexaro", "vexaro-cloud-editor"),
  signIn: () => commands.signIn(),
  signOut: () => commands.signOut(),
  reportInstall: () => commands.reportInstall("https://api.vexaro.test", "en-US"),
  identifyInstall: () => commands.identifyInstall("https://api.vexaro.test"),
  getPreviewDefaultHandlerState: () => commands.getPreviewDefaultHandlerState(),
  claimPreviewDefaultHandlers: () => commands.claimPreviewDefaultHandlers(["model/gltf-binary"]),
  getYoutubeEmbedOrigin: () => commands.getYoutubeEmbedOrigin(),
  getDistributionChannel: () => commands.getDistributionChannel(),
  checkMicrosoftStoreUpdate: () => commands.checkMicrosoftStoreUpdate(),
  openMicrosoftStore: () => commands.openMicrosoftStore(),
  isMaximized: () => windowCommands.isMaximized(),
  isFullscreen: () => windowCommands.isFullscreen(),
  minimizeWindow: () => windowCommands.minimizeWindow(),
  toggleMaximizeWindow: () => windowCommands.toggleMaximizeWindow(),
  closeWindow: () => windowCommands.closeWindow(),
  startDraggingWindow: () => windowCommands.startDraggingWindow(),
  getAppVersion: () => app.getAppVersion(),
  // The updater's check, then its download with and without progress events, then restart.
  updater: async () => {
    const update = await checkForUpdate();
    await update!.downloadAndInstall();
    await update!.downloadAndInstall(() => undefined);
  },
  restartApp: () => restartApp(),
};

// Answers every listed command the way the program would, recording what was sent.
function bridgeAnsweringEverything() {
  const answers: Record<string, () => unknown> = {};
  for (const cmd of Object.keys(PAGE_COMMANDS)) answers[cmd] = () => null;
  answers["plugin:updater|check"] = () => ({ rid: 1, currentVersion: "1", version: "2", date: null, body: null, rawJson: {} });
  answers.confirm_unsaved = () => true;
  return installFakeBridge(answers);
}

describe("the page command list", () => {
  it("has a call above for every exported command wrapper", () => {
    const wrappers = [commands, windowCommands, app].flatMap((module) =>
      Object.entries(module)
        .filter(([, value]) => typeof value === "function")
        .map(([name]) => name),
    );
    for (const name of wrappers.filter((n) => n !== "onWindowResized")) expect(WRAPPER_CALLS).toHaveProperty(name);
  });

  it("takes every wrapper's call, with the listed arguments", async () => {
    const bridge = bridgeAnsweringEverything();
    for (const [name, call] of Object.entries(WRAPPER_CALLS)) {
      const before = bridge.calls.length;
      await call();
      const sent = bridge.calls.slice(before).filter((c) => !c.cmd.startsWith("listen ") && !c.cmd.startsWith("unlisten "));
      expect(sent.length, name).toBeGreaterThan(0);
      for (const { cmd, args } of sent) {
        // No unlisted argument, every required one, each of its listed type.
        expect(callViolation(cmd, args), `${name} sends ${cmd}`).toBeNull();
      }
    }
  });

  it("lists no command of the main page that no wrapper sends", async () => {
    const bridge = bridgeAnsweringEverything();
    for (const call of Object.values(WRAPPER_CALLS)) await call();
    const sent = new Set(bridge.calls.map((c) => c.cmd));
    const expected = Object.entries(PAGE_COMMANDS)
      .filter(([, c]) => c.callers === "main" && c.wrapped !== false)
      .map(([name]) => name);
    for (const name of expected) expect(sent, `${name} is listed for the main page`).toContain(name);
    for (const [name, c] of Object.entries(PAGE_COMMANDS)) {
      if (c.wrapped === false) expect(sent, `${name} is listed as not called by the page`).not.toContain(name);
    }
  });
});

describe("the fake bridge", () => {
  it.each([
    ["an unlisted command", "reload_everything", {}, "reload_everything is not in the page command list"],
    ["a command of product pages", "translation_model_parts", { from: "en", to: "de" }, "translation_model_parts is not a command of the main page"],
    ["an argument under another name", "close_tab", { tabId: 2 }, "close_tab has no argument tabId"],
    ["a missing argument", "show_tab_menu", { id: 2, x: 1 }, "show_tab_menu takes y as number, not undefined"],
    ["a value of another type", "reorder_tabs", { ids: ["2"] }, 'reorder_tabs takes ids as u32[], not ["2"]'],
    ["a negative tab id", "close_tab", { id: -1 }, "close_tab takes id as u32, not -1"],
  ])("refuses %s, as the program would", async (_case, cmd, args, fault) => {
    const bridge = bridgeAnsweringEverything();
    await expect(bridge.ipc.invoke(cmd, args)).rejects.toContain(fault);
    expect(contractViolations.splice(0)).toEqual([fault]);
  });

  it("refuses to answer a command that is not listed", () => {
    expect(() => installFakeBridge({ reload_everything: () => null })).toThrow("reload_everything is not in the page command list");
    const bridge = installFakeBridge();
    expect(() => {
      bridge.answers.reload_everything = () => null;
    }).toThrow("reload_everything is not in the page command list");
  });
});
