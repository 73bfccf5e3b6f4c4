// The product route registry's reader and the origin parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexaro::registry::read_product_routes(text);
  (void)vexaro::registry::parse_origin(text);
  return 0;
}
