import "./style.css";
import { describe } from "./fetchFile";
import { connectHost, readPreviewedFile } from "./host";
import { play } from "./player";
import { statusView } from "./status";

const host = connectHost(window);
host.post({ type: "booted" });
// Faults after the file is shown (a lost graphics context, a decoder worker) reach the host's log.
window.addEventListener("error", (event) => host.log("error", event.error instanceof Error ? (event.error.stack ?? event.message) : event.message));
window.addEventListener("unhandledrejection", (event) => host.log("error", `unhandled rejection: ${describe(event.reason)}`));

// The outcome is also marked on the document, for hosts that install no message handler
// (the launcher's preview tabs) and whoever inspects the page there.
void play({
  file: readPreviewedFile(window),
  host,
  stage: document.getElementById("stage") as HTMLElement,
  status: statusView(document),
}).then((outcome) => {
  document.documentElement.dataset.playerState = outcome.type;
});
