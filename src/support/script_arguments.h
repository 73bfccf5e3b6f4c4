#pragma once
// The one way the program runs its own JavaScript in a page: a fixed script, built from
// web/scripts/ and linked in (framework/embedded.h), with its arguments declared as
// constants around it,
//   (function(){const NAME=<JSON>;…<script>
//   })();
// Each value is written as JSON in ASCII (every character above U+007F, U+2028 and
// U+2029 included, as a \u escape), so no inserted text can end a string or change the
// script. No other text is ever put into a script. Shared with the previewer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace vexaro {

struct ScriptArgument {
  std::string_view name;  // an identifier the script reads, __VEXARO_…__
  json value;
};

// The script with its arguments; none when a text among the values is not valid UTF-8
// (it cannot be written as JSON).
std::optional<std::string> script_with_arguments(std::string_view script, const std::vector<ScriptArgument>& arguments);

}  // namespace vexaro
