#pragma once
// The one list of the commands pages send, with their arguments: web/src/ipc/commands.json,
// linked into the program at build time. The page's wrappers and fake bridges are checked
// against the same file (web/src/ipc/contract.test.ts), and the program's command table
// holds exactly its commands of handler "table": registering another name throws, and a
// command body that reads an argument the list does not give it, or reads it as another
// type, is refused (framework/invoke.h).
#include <string>
#include <string_view>
#include <vector>

namespace vexaro::fw {

enum class PageCaller { MainPage, ProductPages, NoPage };
enum class PageCommandHandler { Table, Framework };

struct PageCommandArgument {
  std::string key;
  std::string type;  // string, boolean, number, u32, u32[], string[] or json
  bool optional = false;
};

struct PageCommand {
  std::string name;
  PageCaller callers = PageCaller::MainPage;
  PageCommandHandler handler = PageCommandHandler::Table;
  std::vector<PageCommandArgument> args;

  const PageCommandArgument* find_arg(std::string_view key) const;
};

// The list, in the file's order. A file that does not read as such a list is a build
// fault: the first call throws std::logic_error.
const std::vector<PageCommand>& page_commands();
const PageCommand* find_page_command(std::string_view name);

}  // namespace vexaro::fw
