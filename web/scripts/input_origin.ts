// Document start, every frame, in the program's own script world (the page cannot see or
// change it): reports each trusted input event this document receives, and whether this
// is the top document or a frame's. The program hands a URL to the system opener only for
// a press that reached the top document and no frame.
import { quietly } from "./lib/quietly";

interface InputHandler {
  postMessage(topDocument: boolean): void;
}

const INPUT_EVENTS = [
  "pointerdown",
  "pointerup",
  "mousedown",
  "mouseup",
  "click",
  "auxclick",
  "dblclick",
  "contextmenu",
  "keydown",
  "keypress",
  "keyup",
  "touchstart",
  "touchend",
] as const;

quietly(() => {
  const handler = (window as unknown as { webkit: { messageHandlers: { vexaroInput: InputHandler } } }).webkit
    .messageHandlers.vexaroInput;
  const topDocument = window === window.top;
  for (const type of INPUT_EVENTS) {
    window.addEventListener(
      type,
      (event) => {
        if (event.isTrusted) quietly(() => handler.postMessage(topDocument));
      },
      true,
    );
  }
});
