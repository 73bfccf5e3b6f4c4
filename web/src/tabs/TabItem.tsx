// One tab of the strip.
import { LoaderCircle, X } from "lucide-react";
import type { DragEvent } from "react";
import type { TabInfo } from "../desktop/types";
import { activateTab, closeTab, showTabMenu } from "../ipc/commands";
import { ProductMarkIcon } from "../launcher/ProductMarkIcon";

const ignore = () => undefined;

export interface TabItemProps {
  tab: TabInfo;
  active: boolean;
  dropTarget: boolean;
  onDragStart: () => void;
  onDragEnter: () => void;
  onDragEnd: () => void;
  onDrop: () => void;
}

export function TabItem({ tab, active, dropTarget, onDragStart, onDragEnter, onDragEnd, onDrop }: TabItemProps) {
  const classes = ["tab"];
  if (active) classes.push("active");
  if (tab.dirty) classes.push("dirty");
  if (tab.asleep) classes.push("asleep");
  if (dropTarget) classes.push("drop-target");
  const close = () => closeTab(tab.id).catch(ignore);

  return (
    <div
      className={classes.join(" ")}
      draggable
      data-tab-id={tab.id}
      onDragStart={(event: DragEvent) => {
        event.dataTransfer.effectAllowed = "move";
        event.dataTransfer.setData("text/plain", String(tab.id));
        onDragStart();
      }}
      onDragEnter={onDragEnter}
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        onDrop();
      }}
      onDragEnd={onDragEnd}
      // The middle button: no autoscroll on press, close on its click.
      onMouseDown={(event) => {
        if (event.button === 1) event.preventDefault();
      }}
      onAuxClick={(event) => {
        if (event.button !== 1) return;
        event.preventDefault();
        close();
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        showTabMenu(tab.id, event.clientX, event.clientY).catch(ignore);
      }}
    >
      <button type="button" className="tab-main" title={tab.title} onClick={() => activateTab(tab.id).catch(ignore)}>
        <span className="tab-icon">
          {tab.loading ? <LoaderCircle className="spin" size={13} aria-hidden="true" /> : <ProductMarkIcon height={13} />}
        </span>
        <span className="tab-title">{tab.title}</span>
      </button>
      <button
        type="button"
        className="tab-close"
        aria-label={tab.dirty ? `Close ${tab.title}, unsaved changes` : `Close ${tab.title}`}
        onClick={close}
      >
        {tab.dirty && <span className="tab-dirty-dot" aria-hidden="true" />}
        <X className="tab-close-x" size={12} aria-hidden="true" />
      </button>
    </div>
  );
}
