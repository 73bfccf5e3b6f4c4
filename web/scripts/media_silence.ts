// Evaluated once in a closing tab's top document: stops every video and audio element,
// here and in every same-origin frame below, before the page is unloaded.
function silenceMedia(element: HTMLMediaElement): void {
  try {
    element.pause();
    element.muted = true;
    element.srcObject = null;
    element.removeAttribute("src");
    element.querySelectorAll("source").forEach((source) => source.removeAttribute("src"));
    element.load();
  } catch {
    // One element that refuses does not stop the others.
  }
}

function silenceDocument(doc: Document): void {
  doc.querySelectorAll<HTMLMediaElement>("video, audio").forEach(silenceMedia);
  doc.querySelectorAll("iframe").forEach((frame) => {
    try {
      const inner = frame.contentDocument;
      if (inner) silenceDocument(inner);
    } catch {
      // A frame of another origin is not reachable.
    }
  });
}

try {
  silenceDocument(document);
} catch {
  // Nothing here may throw into the page.
}
