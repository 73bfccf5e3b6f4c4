#include "framework/bridge_message.h"

#include "support/random.h"

namespace vexaro::fw {

Result<BridgeCall> read_bridge_message(std::optional<std::string_view> text, std::string_view key) {
  constexpr const char* kMalformed = "Malformed command message";
  if (!text) return make_error(kMalformed);
  bool too_deep = false;
  const json message = json::parse(
      *text,
      [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > kBridgeMessageMaxDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep || message.is_discarded() || !message.is_object()) return make_error(kMalformed);
  const auto k = message.find("key");
  const auto cmd = message.find("cmd");
  if (k == message.end() || !k->is_string() || cmd == message.end() || !cmd->is_string()) return make_error(kMalformed);
  if (!constant_time_equals(k->get<std::string>(), std::string(key)))
    return make_error("Command refused: the caller is not the page's bridge");
  BridgeCall call;
  call.command = cmd->get<std::string>();
  if (const auto args = message.find("args"); args != message.end() && args->is_object()) call.args = *args;
  return call;
}

}  // namespace vexaro::fw
