// The line under the file while it loads, and the reason when it cannot be shown.

export interface StatusView {
  loading(text: string): void;
  progress(fraction: number | null): void;
  failed(text: string): void;
  clear(): void;
}

export function statusView(doc: Document): StatusView {
  const box = doc.getElementById("status") as HTMLElement;
  const line = doc.getElementById("status-text") as HTMLElement;
  const bar = doc.getElementById("status-progress") as HTMLProgressElement;
  return {
    loading(text) {
      box.hidden = false;
      box.classList.remove("failed");
      line.textContent = text;
    },
    progress(fraction) {
      bar.hidden = fraction === null;
      if (fraction !== null) bar.value = Math.min(Math.max(fraction, 0), 1);
    },
    failed(text) {
      box.hidden = false;
      box.classList.add("failed");
      box.setAttribute("role", "alert");
      bar.hidden = true;
      line.textContent = text;
    },
    clear() {
      box.hidden = true;
    },
  };
}
