#pragma once
// Reading back what the program filled its fixed page scripts with
// (support/script_arguments.h), from the scripts a fake platform was asked to evaluate.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_platform.h"
#include "framework/embedded.h"
#include "framework/json.h"

namespace vexaro::testing {

// The values `script` declares, when it is exactly the fixed `body` with the arguments
// `names` in this order; none for any other script.
inline std::optional<std::vector<json>> script_arguments(const std::string& script, std::string_view body,
                                                         const std::vector<std::string_view>& names) {
  std::string_view rest = script;
  const auto take = [&rest](std::string_view text) {
    if (!rest.starts_with(text)) return false;
    rest.remove_prefix(text.size());
    return true;
  };
  const std::string end = ";" + std::string(body) + "\n})();";
  if (!take("(function(){") || !rest.ends_with(end)) return std::nullopt;
  rest.remove_suffix(end.size());
  std::vector<json> values;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!take("const ") || !take(names[i]) || !take("=")) return std::nullopt;
    // The value is the JSON text up to the next declaration, or all that is left.
    std::size_t length = rest.size();
    if (i + 1 < names.size()) {
      const std::string next = ";const " + std::string(names[i + 1]) + "=";
      length = rest.find(next);
      while (length != std::string_view::npos && !json::accept(rest.substr(0, length))) length = rest.find(next, length + 1);
      if (length == std::string_view::npos) return std::nullopt;
    }
    if (!json::accept(rest.substr(0, length))) return std::nullopt;
    values.push_back(json::parse(rest.substr(0, length)));
    rest.remove_prefix(length);
    if (i + 1 < names.size() && !take(";")) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  return values;
}

struct DeliveredEvent {
  std::string label;  // the webview's
  std::string event;
  json payload;
};

// The events handed to pages so far, in order (web/scripts/event_delivery.ts).
inline std::vector<DeliveredEvent> delivered_events(FakePlatform& platform) {
  std::vector<DeliveredEvent> out;
  for (const auto& [label, script] : platform.scripts())
    if (auto args = script_arguments(script, generated::event_delivery_script(),
                                     {"__VEXARO_EVENT__", "__VEXARO_EVENT_PAYLOAD__"}))
      out.push_back({label, (*args)[0].get<std::string>(), std::move((*args)[1])});
  return out;
}

}  // namespace vexaro::testing
