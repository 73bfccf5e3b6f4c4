import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { TabInfo } from "../desktop/types";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { TabStrip } from "./TabStrip";

const tab = (id: number, extra: Partial<TabInfo> = {}): TabInfo => ({
  id,
  title: `Tab ${id}`,
  productType: "editor",
  url: "https://editor.vexaro.com",
  asleep: false,
  loading: false,
  dirty: false,
  ...extra,
});

function program() {
  return installFakeBridge({
    "plugin:window|is_maximized": () => false,
    "plugin:window|is_fullscreen": () => false,
    reorder_tabs: () => null,
    activate_tab: () => null,
  });
}

const tabElement = (id: number) => document.querySelector(`[data-tab-id="${id}"]`)!;
const sent = (bridge: ReturnType<typeof program>) => bridge.calls.filter((c) => !c.cmd.startsWith("plugin:"));

afterEach(removeFakeBridge);

describe("TabStrip", () => {
  it("draws only a drag region while disabled", () => {
    program();
    const { container } = render(<TabStrip snapshot={{ tabs: [], activeId: null }} enabled={false} />);
    const header = container.querySelector("header")!;
    expect(header.hasAttribute("data-drag-region")).toBe(true);
    expect(header.children).toHaveLength(0);
  });

  it("names the close buttons and marks Home current only on Home", () => {
    program();
    const { rerender } = render(
      <TabStrip snapshot={{ tabs: [tab(1), tab(2, { dirty: true })], activeId: null }} enabled />,
    );
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("button", { name: "Close Tab 1" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close Tab 2, unsaved changes" })).toBeTruthy();
    rerender(<TabStrip snapshot={{ tabs: [tab(1), tab(2)], activeId: 1 }} enabled />);
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBeNull();
  });

  it.each<[string, number, number, unknown[]]>([
    ["drop on the first tab", 3, 1, [{ cmd: "reorder_tabs", args: { ids: [3, 1, 2] } }]],
    ["drop on the right neighbour", 1, 2, [{ cmd: "reorder_tabs", args: { ids: [1, 2, 3] } }]],
    ["drop on itself", 2, 2, []],
  ])("reorders by dragging: %s", (_name, from, to, expected) => {
    const bridge = program();
    render(<TabStrip snapshot={{ tabs: [tab(1), tab(2), tab(3)], activeId: 1 }} enabled />);
    fireEvent.dragStart(tabElement(from), { dataTransfer: { setData: () => undefined } });
    fireEvent.dragEnter(tabElement(to));
    expect(tabElement(to).classList.contains("drop-target")).toBe(true);
    fireEvent.drop(tabElement(to));
    expect(sent(bridge)).toEqual(expected);
  });

  it("forgets the drag after it ends elsewhere", () => {
    const bridge = program();
    render(<TabStrip snapshot={{ tabs: [tab(1), tab(2)], activeId: 1 }} enabled />);
    fireEvent.dragStart(tabElement(2), { dataTransfer: { setData: () => undefined } });
    fireEvent.dragEnter(tabElement(1));
    fireEvent.dragEnd(tabElement(2));
    expect(tabElement(1).classList.contains("drop-target")).toBe(false);
    fireEvent.drop(tabElement(1));
    expect(sent(bridge)).toEqual([]);
  });
});
