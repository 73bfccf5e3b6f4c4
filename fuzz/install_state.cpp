// The install state file's reader on arbitrary contents. What it accepts is written back
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = vexaro::install::parse_install_state(text);
  if (state) {
    auto again = vexaro::install::parse_install_state(vexaro::install::serialize_install_state(*state));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *state);
  }
  return 0;
}
