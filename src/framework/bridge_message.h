#pragma once
// The messages of the command bridge as the native side reads them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "support/result.h"

namespace vexaro::fw {

// How deep a message's JSON may nest; page commands need a handful of levels.
inline constexpr std::size_t kBridgeMessageMaxDepth = 64;

struct BridgeCall {
  std::string command;
  json args = json::object();
};

// One message from the page: JSON text {"key": text, "cmd": text, "args": object}, where
// args that are absent or not an object count as {}. `text` is none when the page sent
// something other than text. Errors: "Malformed command message" (not that shape, or
// nested deeper than kBridgeMessageMaxDepth), and "Command refused: the caller is not the
// page's bridge" when the key is not `key` (frames can reach the handler, but never see
// the key, which lives in the top frame's bridge closure only).
Result<BridgeCall> read_bridge_message(std::optional<std::string_view> text, std::string_view key);

}  // namespace vexaro::fw
