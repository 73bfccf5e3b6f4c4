/*
 * Turns one message from a page into a BridgeCall. Shape is checked before the key, so a message
 * whose key is missing or not text is reported as malformed, not as refused.
 */
#include "framework/bridge_message.h"

#include "support/json_reader.h"
#include "support/random.h"

namespace vexaro::fw {

Result<BridgeCall> read_bridge_message(std::optional<std::string_view> text, std::string_view key) {
  constexpr const char* kMalformed = "Malformed command message";
  if (!text) return make_error(kMalformed);
  const auto parsed = parse_json(*text, kBridgeMessageMaxDepth);
  if (!parsed || !parsed->is_object()) return make_error(kMalformed);
  const json& message = *parsed;
  const auto k = message.find("key");
  const auto cmd = message.find("cmd");
  if (k == message.end() || !k->is_string() || cmd == message.end() || !cmd->is_string()) return make_error(kMalformed);
  if (!constant_time_equals(k->get<std::string>(), std::string(key)))
    return make_error("Command refused: the caller is not the page's bridge");
  BridgeCall call;
  call.command = cmd->get<std::string>();
  // Otherwise call.args keeps its default, an empty object, so handlers can rely on getting an
  // object.
  if (const auto args = message.find("args"); args != message.end() && args->is_object()) call.args = *args;
  return call;
}

}  // namespace vexaro::fw
