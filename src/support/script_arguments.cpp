#include "support/script_arguments.h"

namespace vexaro {

std::optional<std::string> script_with_arguments(std::string_view script, const std::vector<ScriptArgument>& arguments) {
  std::string out = "(function(){";
  try {
    for (const auto& argument : arguments) {
      out.append("const ").append(argument.name).append("=");
      out.append(argument.value.dump(-1, ' ', true, json::error_handler_t::strict)).append(";");
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  out.append(script);
  // The line break ends a line comment the script may end with.
  out.append("\n})();");
  return out;
}

}  // namespace vexaro
