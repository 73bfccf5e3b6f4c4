// The command bridge as the page sees it: one frozen global installed by the program's
// injected bridge script before any page script runs.

export interface IpcEvent<T = unknown> {
  event: string;
  // The listener's id, as given to plugin:event|listen.
  id: number;
  payload: T;
}

export type IpcEventHandler<T = unknown> = (event: IpcEvent<T>) => void;

export type UnlistenFn = () => void;

export interface VexaroIpc {
  // Resolves with the command's JSON result (or a Uint8Array for raw bytes); rejects
  // with the command's error text.
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: IpcEventHandler): Promise<UnlistenFn>;
  unlisten(event: string, id: number): Promise<void>;
}

// WebKit's script-message handler with reply, as registered by the program.
export interface ReplyMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __VEXARO_IPC__?: VexaroIpc;
    __VEXARO_IPC_DELIVER__?: (event: string, payload: unknown) => void;
    webkit?: { messageHandlers?: { vexaroIpc?: ReplyMessageHandler } };
  }
}
