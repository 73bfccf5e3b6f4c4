#pragma once
// Keyboard accelerators of menu items ("Ctrl+Shift+B": modifiers, then one key) and the
// keys the main window takes before its page sees them.
#include <optional>
#include <string>
#include <string_view>

#include "framework/menu.h"

namespace vexaro::fw {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // a single character in lower case, or a key name ("Tab", "F5")
  bool operator==(const Accelerator&) const = default;
};

// "Ctrl+Shift+B" → {control, shift, "b"}. The modifiers are Ctrl (or Control), Shift and
// Alt; the text after the last "+" that is not the final character is the key. None for
// another modifier. Whether the key names a real key is the toolkit's to say.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The toolkit's form of an accelerator: "<Control><Shift>b".
std::string toolkit_accelerator(const Accelerator& accelerator);

// Whether the item's accelerator is bound to the window (else it is only shown next to the
// item). Editing keys stay with the page, and Tab combinations are taken by the window's
// own key handler, since the toolkit keeps Tab for focus moves.
bool binds_accelerator(const MenuItem& item, const Accelerator& accelerator);

// The menu event of a key the main window takes before the page or the focus chain see
// it: Control-Tab and Control-Shift-Tab cycle the tabs. `key` is the toolkit's key name
// ("Tab", "ISO_Left_Tab"); none for any other key.
std::optional<std::string> window_key_menu_event(std::string_view key, bool control, bool shift);

}  // namespace vexaro::fw
