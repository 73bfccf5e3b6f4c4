// The mask of the shell's dialogs covers the page below the tab strip: the strip (Home,
// the tabs, New tab) stays in reach while a dialog is open.
import type { CSSProperties } from "react";
import { TAB_STRIP_HEIGHT } from "../../tabs/constants";

export const BELOW_TAB_STRIP_MASK: CSSProperties = {
  top: TAB_STRIP_HEIGHT,
  height: `calc(100% - ${TAB_STRIP_HEIGHT}px)`,
};
