// A deep-link payload as the launcher reads it. What the reader accepts is a list of
// URLs; handed to the deep-link facility again, they come out as a payload that reads back
// to the same list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "framework/deep_links.h"
#include "lib/lib.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  const auto urls = vexaro::lib::parse_deep_link_payload(payload);
  if (!urls) return 0;
  for (const auto& url : *urls) FUZZ_CHECK(vexaro::parse_url(url).ok());

  vexaro::fw::DeepLinks links({"vexaro"});
  std::optional<std::string> delivered;
  links.on_open_url([&delivered](const std::string& p) { delivered = p; });
  links.deliver(*urls);
  FUZZ_CHECK(delivered.has_value());
  const auto again = vexaro::lib::parse_deep_link_payload(*delivered);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *urls);
  return 0;
}
