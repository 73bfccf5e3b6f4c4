// A second launch's message as the primary reads it from its socket. What it accepts is
// encoded and decoded again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "framework/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = vexaro::fw::single_instance_wire;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto launch = wire::decode(message);
  if (launch.ok()) {
    auto again = wire::decode(wire::encode(*launch));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *launch);
  }
  return 0;
}
