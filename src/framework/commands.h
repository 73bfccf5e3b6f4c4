#pragma once
// The program's command table and its one dispatcher. Each feature module registers its
// own commands (a `register_commands(fw::CommandTable&)` of its own); start-up builds the
// table once and installs `invoke_handler` as the application's command handler.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"
#include "support/result.h"

namespace vexaro::fw {

class App;
class Reply;
struct Invoke;

enum class CommandKind {
  Sync,   // runs to completion on the thread that delivers the call (the main thread)
  Main,   // runs on the main thread: at once when the call arrives there, else posted;
          // it may answer later (blocking work goes to a worker and posts its result back)
  Async,  // runs as a task on the task runtime
};

// A command body reads its arguments (throwing InvalidArgs), runs, and answers through
// the call's responder. A module's .cpp that defines bodies includes framework/invoke.h
// (arguments, plain answers, the responder), and framework/json.h only when it builds
// or reads JSON values itself.
using CommandBody = std::function<void(App&, Invoke&)>;

struct PageCommand;

struct CommandSpec {
  CommandKind kind;
  CommandBody body;
  const PageCommand* declared;  // its entry in the page command list
};

class CommandTable {
 public:
  // Registers a command. A name registered twice (two modules claiming one command) or
  // one that the page command list (framework/page_commands.h) does not give to the
  // table is a programming error and throws std::logic_error.
  void add(const std::string& name, CommandKind kind, CommandBody body);
  const CommandSpec* find(const std::string& name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

// A body that answers with the JSON value or the error text of `fn`.
CommandBody json_command(std::function<Result<json>(App&, const Invoke&)> fn);
// A body that answers with the plain value or the error text of `fn`.
CommandBody reply_command(std::function<Result<Reply>(App&, const Invoke&)> fn);
// A body that runs `fn` and answers null, or the error text.
CommandBody null_command(std::function<Result<void>(App&, const Invoke&)> fn);

// The commands that product pages (every webview but the main window's own) may call, in
// this order. The permissions grant product pages exactly these.
inline constexpr std::string_view PRODUCT_PAGE_COMMANDS[] = {"translation_model_parts", "translation_model"};

bool is_product_page_command(std::string_view name);

// Answers `call` and returns true, or returns false for a command the table does not
// know (the framework then answers "Command … not found"). A webview other than the main
// page calling anything but PRODUCT_PAGE_COMMANDS is refused with the command's name and
// " is not available to product pages", before its arguments are looked at.
bool invoke_handler(App& app, const CommandTable& table, Invoke& call);

// The open_in_browser command's body, shared with the menus, the tabs and the sign-in:
// hands `url` to the system opener. Fails with "Could not open <url>: <opener error>".
Result<void> open_in_browser(App& app, const std::string& url);

}  // namespace vexaro::fw
