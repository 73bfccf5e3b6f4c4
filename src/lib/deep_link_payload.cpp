// The deep-link payload's reader, apart from the rest of start-up so that it links alone.
#include "framework/json.h"
#include "lib/lib.h"
#include "support/json_reader.h"
#include "support/url.h"

namespace vexaro::lib {

std::optional<std::vector<std::string>> parse_deep_link_payload(const std::string& payload) {
  const auto value = parse_json(payload, 1);  // a flat list of texts
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& e : *value) {
    if (!e.is_string()) return std::nullopt;
    auto text = e.get<std::string>();
    if (!parse_url(text)) return std::nullopt;
    urls.push_back(std::move(text));
  }
  return urls;
}

}  // namespace vexaro::lib
