// The one JSON reader on arbitrary text, with a small nesting bound so deep input is cheap
// to reach. Its two forms (the tree with places and repeats, the plain value) agree on
// what they accept, and the value bound refuses a text exactly when it has more values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "support/json.h"
#include "support/json_reader.h"

namespace {

std::size_t count_values(const vexaro::JsonNode& node) {
  std::size_t n = 1;
  for (const auto& item : node.items) n += count_values(item);
  for (const auto& member : node.members) n += count_values(member.second);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kDepth = 16;

  auto node = vexaro::read_json(text, {.max_depth = kDepth});
  auto value = vexaro::parse_json(text, kDepth);
  FUZZ_CHECK(node.ok() == value.ok());
  if (node.ok()) {
    FUZZ_CHECK(node->end <= text.size());
    (void)vexaro::has_repeated_key(*node);
    (void)vexaro::json_unexpected(*node);
    (void)vexaro::json_place(text, node->start);
    // The bound at the text's own count of values reads it; one less refuses it.
    const std::size_t values = count_values(*node);
    FUZZ_CHECK(vexaro::read_json(text, {.max_depth = kDepth, .max_values = values}).ok());
    auto short_one = vexaro::read_json(text, {.max_depth = kDepth, .max_values = values - 1});
    FUZZ_CHECK(!short_one.ok() && short_one.error().rfind("too many values", 0) == 0);
    // The value read is written and read again unchanged.
    auto again = vexaro::parse_json(value->dump(), kDepth);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *value);
  } else {
    (void)vexaro::is_nesting_error(node.error());
  }
  return 0;
}
