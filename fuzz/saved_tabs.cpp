// The saved tabs reader on arbitrary file contents. What it accepts is written back and
// read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "tabs/saved_tabs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tabs = vexaro::tabs::parse_saved_tabs(text);
  if (tabs) {
    auto again = vexaro::tabs::parse_saved_tabs(vexaro::tabs::serialize_saved_tabs(*tabs));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *tabs);
  }
  return 0;
}
