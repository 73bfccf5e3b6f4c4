// The framework's operations on the window the page runs in. The program answers them
// for the caller's own window, so they carry no label.
import { invoke } from "./core";

export const isMaximized = () => invoke<boolean>("plugin:window|is_maximized");
export const isFullscreen = () => invoke<boolean>("plugin:window|is_fullscreen");
export const minimizeWindow = () => invoke<null>("plugin:window|minimize");
export const toggleMaximizeWindow = () => invoke<null>("plugin:window|toggle_maximize");
export const closeWindow = () => invoke<null>("plugin:window|close");
// Moves the window with the pointer press that is under way.
export const startDraggingWindow = () => invoke<null>("plugin:window|start_dragging");

// The window's size changes (maximising and full screen included). The main webview
// fills the window, so the page's own viewport follows every change of it.
export function onWindowResized(handler: () => void): () => void {
  window.addEventListener("resize", handler);
  return () => window.removeEventListener("resize", handler);
}
