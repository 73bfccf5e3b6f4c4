#pragma once
// The compact JSON text of a value, written in one place: the writer costs seconds to
// compile, so the files that only need a value's text call these instead of dump().
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace vexaro {

// As value.dump(): a text that is not valid UTF-8 throws json::type_error.
std::string json_text(const json& value);

// As value.dump() with invalid UTF-8 replaced by U+FFFD.
std::string json_text_replacing_invalid(const json& value);

// The JSON text of a string, quoted and escaped as json_text_replacing_invalid writes it:
// for files that write JSON texts of their own without building values.
std::string json_quoted(std::string_view text);

}  // namespace vexaro
