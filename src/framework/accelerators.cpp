/*
 * Translates menu accelerator text into modifiers and a key, writes it in the toolkit's notation,
 * and maps the window's own Tab combinations to menu events.
 */
#include "framework/accelerators.h"

namespace vexaro::fw {

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::string_view rest = text;
  for (;;) {
    const auto plus = rest.find('+');
    // A plus at the very end is the key, not a separator: in "Ctrl++" the first plus ends the
    // modifier and the second becomes the key.
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const std::string_view mod = rest.substr(0, plus);
    if (mod == "Ctrl" || mod == "Control")
      out.control = true;
    else if (mod == "Shift")
      out.shift = true;
    else if (mod == "Alt")
      out.alt = true;
    else
      return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  out.key = std::string(rest);
  if (out.key.size() == 1 && out.key[0] >= 'A' && out.key[0] <= 'Z') out.key[0] = static_cast<char>(out.key[0] - 'A' + 'a');
  return out;
}

std::string toolkit_accelerator(const Accelerator& a) {
  std::string out;
  if (a.control) out += "<Control>";
  if (a.shift) out += "<Shift>";
  if (a.alt) out += "<Alt>";
  return out + a.key;
}

bool binds_accelerator(const MenuItem& item, const Accelerator& accelerator) {
  return !item.accelerator_label_only && accelerator.key != "Tab";
}

std::optional<std::string> window_key_menu_event(std::string_view key, bool control, bool shift) {
  if (!control) return std::nullopt;
  if (key == "Tab" && !shift) return "tab-next";
  // With Shift held, the toolkit may name the key ISO_Left_Tab instead of Tab, so both names are
  // accepted.
  if (key == "ISO_Left_Tab" || (key == "Tab" && shift)) return "tab-prev";
  return std::nullopt;
}

}  // namespace vexaro::fw
