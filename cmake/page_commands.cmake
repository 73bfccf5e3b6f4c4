# The page command list (web/src/ipc/commands.json), linked into the framework as text
# (generated::page_commands_json, read by src/framework/page_commands.cpp). Editing the
# list reconfigures.
set(VEXARO_PAGE_COMMANDS_JSON ${PROJECT_SOURCE_DIR}/web/src/ipc/commands.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEXARO_PAGE_COMMANDS_JSON})
file(READ ${VEXARO_PAGE_COMMANDS_JSON} VEXARO_PAGE_COMMANDS_TEXT)
if(VEXARO_PAGE_COMMANDS_TEXT MATCHES "\\)page_commands\"")
  message(FATAL_ERROR "${VEXARO_PAGE_COMMANDS_JSON} holds the text that ends its raw string")
endif()
set(VEXARO_PAGE_COMMANDS_CPP ${CMAKE_BINARY_DIR}/generated/page_commands_json.cpp)
file(CONFIGURE OUTPUT ${VEXARO_PAGE_COMMANDS_CPP} CONTENT [=[
// Generated from web/src/ipc/commands.json by cmake/page_commands.cmake.
#include <string_view>

namespace vexaro::generated {
std::string_view page_commands_json() {
  return R"page_commands(@VEXARO_PAGE_COMMANDS_TEXT@)page_commands";
}
}  // namespace vexaro::generated
]=] @ONLY)
