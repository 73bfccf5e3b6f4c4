// The page side of the command bridge. The program injects this script at document
// start into the top frame of every webview, wrapped as
//   (function(){const __VEXARO_BRIDGE_KEY__="<64 hex>";<this script>})();
// The key lives only in this closure: frames can reach the message handler but never the
// key, and the program refuses every message without it.
//
// Wire format: the script posts JSON text {"key","cmd","args"} to the handler with reply.
// A reply is "o" + JSON text (resolve), "e" + error text (reject), "b" + a one-time token
// for raw bytes, which the bridge fetches from BYTE_REPLY_URL + token and resolves as a
// Uint8Array (the message reply itself travels as JSON text, too slow and too large for
// bytes), or raw bytes (a Uint8Array or an ArrayBuffer, resolved as a Uint8Array).
import type { IpcEvent, IpcEventHandler, ReplyMessageHandler, VexaroIpc } from "../src/ipc/types";

declare const __VEXARO_BRIDGE_KEY__: string;

const INVALID_REPLY = "Invalid reply from the command channel";
const BYTE_REPLY_URL = "vexaro-ipc://reply/";

function install(): void {
  const handler: ReplyMessageHandler | undefined = window.webkit?.messageHandlers?.vexaroIpc;
  if (!handler || typeof handler.postMessage !== "function") return;

  // Everything the bridge relies on is taken now, before any page script can replace it.
  const post = handler.postMessage.bind(handler) as (message: string) => Promise<unknown>;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const fetchReply: typeof fetch | undefined = typeof window.fetch === "function" ? window.fetch.bind(window) : undefined;
  const MapCtor = Map;
  const arrayFrom = Array.from;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const reportError = console.error.bind(console);

  // The message is assembled as text around the key's JSON form, so no object holding
  // the key ever reaches a page-visible hook (an inherited toJSON, a getter, a Proxy).
  const messagePrefix = '{"key":' + stringify(__VEXARO_BRIDGE_KEY__) + ',"cmd":';

  const listeners = new MapCtor<string, Map<number, IpcEventHandler>>();
  let nextHandlerId = 1;

  function errorText(error: unknown): string {
    if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
    return String(error);
  }

  function invoke(cmd: string, args: object = {}): Promise<unknown> {
    return new PromiseCtor((resolve, reject) => {
      let sent: Promise<unknown>;
      try {
        const argsJson: string | undefined = stringify(args);
        if (argsJson === undefined) {
          reject("Command arguments must be a JSON object");
          return;
        }
        sent = post(messagePrefix + stringify(String(cmd)) + ',"args":' + argsJson + "}");
      } catch (error) {
        reject(errorText(error));
        return;
      }
      then.call(
        PromiseCtor.resolve(sent),
        (reply: unknown) => {
          if (typeof reply === "string") {
            const kind = reply.charAt(0);
            const rest = reply.slice(1);
            if (kind === "e") {
              reject(rest);
              return;
            }
            if (kind === "b") {
              if (!fetchReply) {
                reject(INVALID_REPLY);
                return;
              }
              then.call(
                fetchReply(BYTE_REPLY_URL + rest, { cache: "no-store", credentials: "omit" }),
                (response: Response) => {
                  if (!response.ok) {
                    reject(INVALID_REPLY);
                    return;
                  }
                  then.call(
                    response.arrayBuffer(),
                    (buffer: ArrayBuffer) => resolve(new Bytes(buffer)),
                    () => reject(INVALID_REPLY),
                  );
                },
                () => reject(INVALID_REPLY),
              );
              return;
            }
            if (kind === "o") {
              try {
                resolve(parse(rest));
              } catch {
                reject(INVALID_REPLY);
              }
              return;
            }
          } else if (reply instanceof Bytes) {
            resolve(reply);
            return;
          } else if (reply instanceof Buffer) {
            resolve(new Bytes(reply));
            return;
          }
          reject(INVALID_REPLY);
        },
        (error: unknown) => reject(errorText(error)),
      );
    });
  }

  function removeLocal(event: string, id: number): void {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) listeners.delete(event);
  }

  function unlisten(event: string, id: number): Promise<void> {
    removeLocal(event, id);
    return then.call(invoke("plugin:event|unlisten", { event, eventId: id }), () => undefined) as Promise<void>;
  }

  // The handler is registered and the listen message posted before this returns, so an
  // event sent after the program has seen the message, or a command invoked after this
  // call, can never overtake the registration.
  function listen(event: string, handler: IpcEventHandler): Promise<() => void> {
    const id = nextHandlerId++;
    let forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new MapCtor();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return then.call(
      invoke("plugin:event|listen", { event, handler: id }),
      () => () => unlisten(event, id),
      (error: unknown) => {
        removeLocal(event, id);
        throw error;
      },
    ) as Promise<() => void>;
  }

  // Called by the program's event delivery script.
  function deliver(event: string, payload: unknown): void {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of arrayFrom(forEvent)) {
      // A handler removed by an earlier one during this delivery is not called.
      if (forEvent.get(id) !== handler) continue;
      const message: IpcEvent = { event, id, payload };
      try {
        handler(message);
      } catch (error) {
        reportError("Handler of event " + event + " failed:", error);
      }
    }
  }

  const api: VexaroIpc = freeze({ invoke, listen, unlisten });
  defineProperty(window, "__VEXARO_IPC_DELIVER__", {
    value: deliver,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  defineProperty(window, "__VEXARO_IPC__", { value: api, writable: false, enumerable: false, configurable: false });
}

try {
  install();
} catch (error) {
  // Never break the page that carries the bridge; without it the page simply has no commands.
  try {
    console.error("The command bridge could not be installed:", error);
  } catch {
    // Nothing left to report with.
  }
}
