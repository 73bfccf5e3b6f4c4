#pragma once
// Scripts the program runs in its pages: fixed texts with JSON arguments
// (support/script_arguments.h).
#include <string>

#include "framework/json.h"
#include "support/script_arguments.h"

namespace vexaro::fw {

using vexaro::script_with_arguments;
using vexaro::ScriptArgument;

// The script that hands an event to the bridge of a page (web/scripts/event_delivery.ts).
// A text in the payload that is not valid UTF-8 arrives with U+FFFD in place of its
// invalid bytes, so the event still reaches the page.
std::string event_delivery_script(const std::string& event, const json& payload);

}  // namespace vexaro::fw
