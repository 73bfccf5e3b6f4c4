// The caption buttons of a window without its own (Windows). Loaded on first use.
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from "../ipc/window";

const ignore = () => undefined;

function Glyph({ d }: { d: string }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1">
      <path d={d} />
    </svg>
  );
}

export default function WindowControls({ maximised }: { maximised: boolean }) {
  return (
    <div className="window-controls">
      <button type="button" className="caption-button" aria-label="Minimise" onClick={() => minimizeWindow().catch(ignore)}>
        <Glyph d="M0 5.5h10" />
      </button>
      <button
        type="button"
        className="caption-button"
        aria-label={maximised ? "Restore" : "Maximise"}
        onClick={() => toggleMaximizeWindow().catch(ignore)}
      >
        <Glyph d={maximised ? "M2.5 2.5h7v7h-7zM0.5 7.5v-7h7" : "M0.5 0.5h9v9h-9z"} />
      </button>
      <button type="button" className="caption-button close" aria-label="Close" onClick={() => closeWindow().catch(ignore)}>
        <Glyph d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
      </button>
    </div>
  );
}
