// In a file of its own: only what delivers events needs the page scripts linked in.
#include "framework/embedded.h"
#include "framework/page_script.h"

namespace vexaro::fw {

std::string event_delivery_script(const std::string& event, const json& payload) {
  const auto deliver = [&event](const json& value) {
    return script_with_arguments(generated::event_delivery_script(),
                                 {{"__VEXARO_EVENT__", event}, {"__VEXARO_EVENT_PAYLOAD__", value}});
  };
  if (auto script = deliver(payload)) return std::move(*script);
  // The encoder's own replacement, read back as the value it stands for.
  return deliver(json::parse(payload.dump(-1, ' ', false, json::error_handler_t::replace))).value();
}

}  // namespace vexaro::fw
