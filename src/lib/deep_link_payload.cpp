// The deep-link payload's reader, apart from the rest of start-up so that it links alone.
#include "lib/lib.h"
#include "support/json_reader.h"
#include "support/url.h"

namespace vexaro::lib {

std::optional<std::vector<std::string>> parse_deep_link_payload(const std::string& payload) {
  const auto value = read_json(payload, JsonReadOptions{1});  // a flat list of texts
  if (!value || value->kind != JsonNode::Kind::Array) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& e : value->items) {
    if (!e.is_string()) return std::nullopt;
    const std::string& text = e.text();
    if (!parse_url(text)) return std::nullopt;
    urls.push_back(text);
  }
  return urls;
}

}  // namespace vexaro::lib
