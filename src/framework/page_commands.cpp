/*
 * Turns the embedded JSON list into PageCommand records on first use and answers lookups by name
 * from that one list. Each entry passes through caller_of, handler_of and argument_of, and a word
 * they do not know ends in bad_list, which throws. The list does not change once built, so the
 * pointers handed out stay good until the program exits.
 */
#include "framework/page_commands.h"

#include <stdexcept>

#include "framework/json.h"

namespace vexaro::generated {
// The text of web/src/ipc/commands.json (cmake/page_commands.cmake).
std::string_view page_commands_json();
}  // namespace vexaro::generated

namespace vexaro::fw {
namespace {

// Marked noreturn so that the functions below may end in this call without returning a value.
[[noreturn]] void bad_list(const std::string& what) {
  throw std::logic_error("web/src/ipc/commands.json: " + what);
}

PageCaller caller_of(const std::string& name, const std::string& text) {
  if (text == "main") return PageCaller::MainPage;
  if (text == "product") return PageCaller::ProductPages;
  if (text == "none") return PageCaller::NoPage;
  bad_list(name + ": unknown callers " + text);
}

PageCommandHandler handler_of(const std::string& name, const std::string& text) {
  if (text == "table") return PageCommandHandler::Table;
  if (text == "framework") return PageCommandHandler::Framework;
  bad_list(name + ": unknown handler " + text);
}

PageCommandArgument argument_of(const std::string& name, const std::string& key, std::string type) {
  PageCommandArgument arg{key, std::move(type), false};
  // A trailing '?' marks an optional argument: "u32?" becomes type "u32" with optional set. It is
  // cut off before the check, so kTypes holds bare names only.
  if (!arg.type.empty() && arg.type.back() == '?') {
    arg.optional = true;
    arg.type.pop_back();
  }
  static const char* const kTypes[] = {"string", "boolean", "number", "u32", "u32[]", "string[]", "json"};
  for (const char* t : kTypes)
    if (arg.type == t) return arg;
  bad_list(name + ": argument " + key + " has an unknown type " + arg.type);
}

std::vector<PageCommand> read_list() {
  std::vector<PageCommand> out;
  try {
    const json file = json::parse(generated::page_commands_json());
    for (const auto& [name, entry] : file.at("commands").items()) {
      PageCommand command;
      command.name = name;
      command.callers = caller_of(name, entry.at("callers").get<std::string>());
      command.handler = handler_of(name, entry.at("handler").get<std::string>());
      for (const auto& [key, type] : entry.at("args").items())
        command.args.push_back(argument_of(name, key, type.get<std::string>()));
      out.push_back(std::move(command));
    }
  } catch (const json::exception& e) {
    // Malformed text, a missing key and a value of the wrong JSON type leave as the same
    // std::logic_error as an unknown word.
    bad_list(e.what());
  }
  return out;
}

}  // namespace

const PageCommandArgument* PageCommand::find_arg(std::string_view key) const {
  for (const auto& arg : args)
    if (arg.key == key) return &arg;
  return nullptr;
}

const std::vector<PageCommand>& page_commands() {
  // Concurrent first calls wait for one read. If it throws, the list stays unbuilt and the next
  // call reads again.
  static const std::vector<PageCommand> list = read_list();
  return list;
}

const PageCommand* find_page_command(std::string_view name) {
  for (const auto& command : page_commands())
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace vexaro::fw
