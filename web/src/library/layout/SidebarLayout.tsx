// The frame of the signed-in pages: the header on top, the sidebar and the content area
// below. From 1024 px up the sidebar always shows; narrower, it slides in over the content
// when the header's menu button is pressed.
import { type ReactNode, useState } from "react";
import { useMediaQuery } from "../../launcher/useMediaQuery";
import { NotificationToast } from "./NotificationToast";
import { SharedHeader } from "./SharedHeader";
import "./layout.css";

export const WIDE_QUERY = "(min-width: 1024px)";

export interface SidebarEntry {
  id: string;
  label: string;
  icon: (selected: boolean) => ReactNode;
}

export interface SidebarLayoutProps {
  entries: SidebarEntry[];
  selectedId: string;
  onSelect: (id: string) => void;
  // Menu text size in px.
  menuFontSize: number;
  // The foot of the sidebar, below a line (help links, version).
  footer: ReactNode;
  children: ReactNode;
}

export function SidebarLayout({ entries, selectedId, onSelect, menuFontSize, footer, children }: SidebarLayoutProps) {
  const wide = useMediaQuery(WIDE_QUERY);
  const [open, setOpen] = useState(false);
  const shown = wide || open;

  return (
    <div className="sidebar-layout">
      <SharedHeader wide={wide} onMenu={() => setOpen(true)} />
      <div className="sidebar-layout-row">
        <nav
          className={`sidebar${wide ? " docked" : " sliding"}${shown ? " shown" : ""}`}
          aria-label="Main"
          aria-hidden={!shown}
          inert={!shown}
        >
          <ul className="sidebar-entries" style={{ fontSize: menuFontSize }}>
            {entries.map((entry) => {
              const selected = entry.id === selectedId;
              return (
                <li key={entry.id}>
                  <a
                    href={`#${entry.id}`}
                    className={selected ? "sidebar-entry selected" : "sidebar-entry"}
                    aria-current={selected ? "page" : undefined}
                    onClick={(event) => {
                      event.preventDefault();
                      setOpen(false);
                      onSelect(entry.id);
                    }}
                  >
                    <span className="sidebar-entry-icon">{entry.icon(selected)}</span>
                    {entry.label}
                  </a>
                </li>
              );
            })}
          </ul>
          <div className="sidebar-foot">{footer}</div>
        </nav>
        {!wide && open && (
          <button type="button" className="sidebar-overlay" aria-label="Close menu overlay" onClick={() => setOpen(false)} />
        )}
        <main className="sidebar-content">{children}</main>
      </div>
      <NotificationToast />
    </div>
  );
}
