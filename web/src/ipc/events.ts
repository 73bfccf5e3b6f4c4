// Listening to a program event for as long as a component wants it.
import { listen } from "./core";

// Registers at once (the bridge records the handler before this returns) and returns the
// function that stops it; payloads arriving after that are dropped.
export function subscribe<T>(event: string, handler: (payload: T) => void): () => void {
  let live = true;
  const registration = listen<T>(event, (message) => {
    if (live) handler(message.payload);
  });
  return () => {
    live = false;
    registration.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  };
}
