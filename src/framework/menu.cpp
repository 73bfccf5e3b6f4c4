/*
 * Turns the toolkit's own menu entries into ordinary custom items through one constant table, and
 * reads the same table backwards to get the kind from a chosen item's id, so both directions
 * agree. Separate helpers build a file pattern and bound a popup coordinate.
 */
#include "framework/menu.h"

#include <array>

namespace vexaro::fw {
namespace {

struct Predefined {
  MenuItem::Kind kind;
  const char* id;
  const char* label;
  const char* accelerator;
  bool accelerator_label_only;  // the key goes to the page
};

// The "\x01" stands apart from the name because a hex escape takes in every hex digit after it:
// "\x01about" would swallow the "ab".
constexpr std::array<Predefined, 4> kPredefined{{
    {MenuItem::Kind::About, "\x01" "about", "About", "", false},
    {MenuItem::Kind::Quit, "\x01" "quit", "Quit", "Ctrl+Q", false},
    {MenuItem::Kind::Paste, "\x01" "paste", "Paste", "Ctrl+V", true},
    {MenuItem::Kind::Minimize, "\x01" "minimize", "Minimize", "Ctrl+M", false},
}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

MenuItem predefined_as_custom(MenuItem::Kind kind) {
  for (const auto& p : kPredefined)
    if (p.kind == kind) return MenuItem{MenuItem::Kind::Custom, p.id, p.label, p.accelerator, p.accelerator_label_only, {}};
  // Custom, Separator and Submenu are not predefined items; the builder never asks.
  return MenuItem{};
}

bool is_predefined_id(std::string_view id) { return !id.empty() && id[0] == '\x01'; }

std::optional<MenuItem::Kind> predefined_kind_of(std::string_view id) {
  for (const auto& p : kPredefined)
    if (id == p.id) return p.kind;
  return std::nullopt;
}

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  // "mp4" gives "*.[mM][pP]4": whatever is not an ASCII letter passes unchanged.
  for (char c : extension) {
    if (is_ascii_letter(c)) {
      pattern += '[';
      pattern += ascii_lower(c);
      pattern += ascii_upper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

double clamp_menu_coordinate(double v) {
  // Negated because comparisons with NaN are false: `v <= 0` would let NaN through, and the next
  // line would make it 32767.
  if (!(v > 0)) return 0;  // also NaN
  return v < kMaxMenuCoordinate ? v : kMaxMenuCoordinate;
}

}  // namespace vexaro::fw
