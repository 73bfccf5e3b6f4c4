/*
 * Writes json values as compact text through nlohmann's dump(), with invalid UTF-8 either throwing
 * or replaced, as the caller chooses.
 */
#include "support/json_text.h"

#include "support/json.h"

namespace vexaro {

std::string json_text(const json& value) { return value.dump(); }

std::string json_text_replacing_invalid(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text) { return json_text_replacing_invalid(json(std::string(text))); }

}  // namespace vexaro
