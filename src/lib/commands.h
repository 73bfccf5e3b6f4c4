#pragma once
// The program's command table and its single dispatcher.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/invoke.h"

namespace vexaro::lib {

enum class CommandKind {
  Sync,   // runs to completion on the thread that delivers the call (the main thread)
  Async,  // runs as a task on the task runtime
};

// A command body reads its arguments (throwing fw::InvalidArgs), runs, and answers
// through the call's responder.
using CommandBody = std::function<void(fw::App&, fw::Invoke&)>;

struct CommandSpec {
  CommandKind kind;
  CommandBody body;
};

class CommandTable {
 public:
  void add(const std::string& name, CommandKind kind, CommandBody body);
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

// A body that answers with the JSON value or the error text of `fn`.
CommandBody json_command(std::function<Result<json>(fw::App&, const fw::Invoke&)> fn);

// The commands product pages (every webview but "main") may call, in this order.
inline constexpr const char* PRODUCT_PAGE_COMMANDS[] = {"translation_model_parts", "translation_model"};

// Answers `call` and returns true, or returns false for an unknown command.
bool invoke_handler(fw::App& app, const CommandTable& table, fw::Invoke& call);

// Every command of the modules built so far, each registered by its owner.
CommandTable build_command_table();

// Shared operation: hands `url` to the system opener. Fails with
// "Could not open <url>: <opener error>".
Result<void> open_in_browser(fw::App& app, const std::string& url);

}  // namespace vexaro::lib
