// The synthetic shortcut the Edit menu hands a page that has nothing editable or selected:
// a keydown that the page's own keyboard handlers take for the pressed keys.

// The shortcut modifier of this platform: Control, not the Command key.
export const SHORTCUT_MODIFIERS = { metaKey: false, ctrlKey: true } as const;

// The keys of one shortcut as the program passes them: "x", "KeyX", 88.
export interface ShortcutKeys {
  key: string;
  code: string;
  keyCode: number;
}

export function syntheticShortcut({ key, code, keyCode }: ShortcutKeys): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, code, ...SHORTCUT_MODIFIERS, bubbles: true, cancelable: true });
  // Older handlers read keyCode and which, which an initialiser cannot set.
  for (const name of ["keyCode", "which"]) {
    try {
      Object.defineProperty(event, name, { get: () => keyCode });
    } catch {
      // The event then carries the browser's own value.
    }
  }
  return event;
}
