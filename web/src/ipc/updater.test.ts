import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import {
  checkForUpdate,
  type DownloadEvent,
  NO_DOWNLOAD_PROGRESS,
  nextDownloadProgress,
  restartApp,
} from "./updater";

const RECORD = {
  rid: 3,
  currentVersion: "0.1.46",
  version: "0.1.47",
  date: null,
  body: null,
  rawJson: { version: "0.1.47" },
};

afterEach(removeFakeBridge);

describe("checkForUpdate", () => {
  it("answers null when the feed offers nothing newer", async () => {
    installFakeBridge({ "plugin:updater|check": () => null });
    expect(await checkForUpdate()).toBeNull();
  });

  it("downloads and installs with the events of its own download only", async () => {
    const bridge = installFakeBridge({ "plugin:updater|check": () => RECORD });
    const update = await checkForUpdate();
    expect(update?.version).toBe("0.1.47");
    bridge.answers["plugin:updater|download_and_install"] = (args) => {
      const name = args.onEvent as string;
      bridge.emit(name, { event: "Started", data: { contentLength: 10 } });
      bridge.emit("updater://download/999", { event: "Progress", data: { chunkLength: 99 } });
      bridge.emit(name, { event: "Progress", data: { chunkLength: 10 } });
      bridge.emit(name, { event: "Finished" });
      return null;
    };
    const seen: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => seen.push(e));
    expect(seen.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
    const call = bridge.calls.find((c) => c.cmd === "plugin:updater|download_and_install")!;
    expect(call.args.rid).toBe(3);
    expect(call.args.onEvent).toMatch(/^updater:\/\/download\/\d+$/);
    // The listener goes once the download has settled, failed or not.
    expect(bridge.listening(call.args.onEvent as string)).toBe(0);

    bridge.answers["plugin:updater|download_and_install"] = () => {
      throw "the update's signature is not valid: the signature does not match the file";
    };
    await expect(update!.downloadAndInstall(() => undefined)).rejects.toBe(
      "the update's signature is not valid: the signature does not match the file",
    );
    expect(bridge.calls.filter((c) => c.cmd.startsWith("unlisten ")).length).toBe(2);
  });
});

describe("nextDownloadProgress", () => {
  const run = (events: DownloadEvent[]) => {
    const states = [];
    let state = NO_DOWNLOAD_PROGRESS;
    for (const e of events) states.push((state = nextDownloadProgress(state, e)));
    return states.map((s) => s.progress);
  };

  it.each([
    {
      name: "an announced length",
      events: [
        { event: "Started", data: { contentLength: 200 } },
        { event: "Progress", data: { chunkLength: 50 } },
        { event: "Progress", data: { chunkLength: 150 } },
        { event: "Finished" },
      ] as DownloadEvent[],
      progress: [null, 0.25, 1, 1],
    },
    {
      name: "no announced length: unknown until finished",
      events: [
        { event: "Started", data: { contentLength: null } },
        { event: "Progress", data: { chunkLength: 50 } },
        { event: "Finished" },
      ] as DownloadEvent[],
      progress: [null, null, 1],
    },
    {
      name: "more than announced never passes 100 %",
      events: [
        { event: "Started", data: { contentLength: 100 } },
        { event: "Progress", data: { chunkLength: 80 } },
        { event: "Progress", data: { chunkLength: 80 } },
      ] as DownloadEvent[],
      progress: [null, 0.8, 1],
    },
  ])("$name", ({ events, progress }) => {
    expect(run(events)).toEqual(progress);
  });
});

describe("restartApp", () => {
  it("asks about unsaved work first and restarts only when the user agrees", async () => {
    let agree = false;
    const bridge = installFakeBridge({
      confirm_unsaved: () => agree,
      "plugin:process|restart": () => null,
    });
    expect(await restartApp()).toBe(false);
    expect(bridge.names()).toEqual(["confirm_unsaved"]);
    expect(bridge.calls[0].args).toEqual({ action: "Restarting" });
    agree = true;
    expect(await restartApp()).toBe(true);
    expect(bridge.names()).toEqual(["confirm_unsaved", "confirm_unsaved", "plugin:process|restart"]);
  });
});
