// The JSON reader on arbitrary text, with a small nesting bound so deep input is cheap
// to reach. Both readers agree on what they accept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "support/json_reader.h"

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
    // The value read is written and read again unchanged.
    auto again = vexaro::parse_json(value->dump(), kDepth);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *value);
  } else {
    (void)vexaro::is_nesting_error(node.error());
  }
  return 0;
}
