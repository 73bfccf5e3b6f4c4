// Typed access to the command bridge. Every call the page makes to the program goes
// through these two functions. Like the bridge, they reject with plain error text.
import type commandList from "./commands.json";
import type { IpcEvent, UnlistenFn } from "./types";

// A command of the page command list (commands.json); a name that is not there does not
// compile.
export type CommandName = keyof (typeof commandList)["commands"];

export type { IpcEvent, UnlistenFn } from "./types";

export const BRIDGE_MISSING = "The desktop bridge is not available";

export function invoke<T>(cmd: CommandName, args: object = {}): Promise<T> {
  const ipc = window.__VEXARO_IPC__;
  if (!ipc) return Promise.reject(BRIDGE_MISSING);
  return ipc.invoke(cmd, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: IpcEvent<T>) => void): Promise<UnlistenFn> {
  const ipc = window.__VEXARO_IPC__;
  if (!ipc) return Promise.reject(BRIDGE_MISSING);
  return ipc.listen(event, handler as (event: IpcEvent) => void);
}
