/*
 * Holds the program's command table and runs page commands from it. The adapters wrap typed
 * functions into bodies that answer through the call's responder. invoke_handler checks the
 * calling webview, finds the command, and runs its body at once, through the platform's
 * run_or_post or on the task runtime, according to its kind.
 */
#include "framework/commands.h"

#include <algorithm>
#include <stdexcept>

#include "framework/app.h"
#include "framework/invoke.h"
#include "framework/json.h"
#include "framework/page_commands.h"
#include "framework/platform.h"
#include "framework/task_runtime.h"
#include "support/unicode.h"

namespace vexaro::fw {

void CommandTable::add(const std::string& name, CommandKind kind, CommandBody body) {
  // Registration demands a declaration marked for the table, so a command missing from the list
  // fails with an exception when it is added. The declaration is kept in the spec for
  // invoke_handler to attach to calls.
  const PageCommand* declared = find_page_command(name);
  if (!declared || declared->handler != PageCommandHandler::Table)
    throw std::logic_error("command not in the page command list (web/src/ipc/commands.json): " + name);
  // emplace leaves an existing entry untouched and reports false, so a second registration throws
  // and the first stays in place.
  if (!commands_.emplace(name, CommandSpec{kind, std::move(body), declared}).second)
    throw std::logic_error("command registered twice: " + name);
}

const CommandSpec* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

CommandBody json_command(std::function<Result<json>(App&, const Invoke&)> fn) {
  return [fn = std::move(fn)](App& app, Invoke& call) {
    auto result = fn(app, call);
    if (result)
      call.responder->resolve(*result);
    else
      call.responder->reject(result.error());
  };
}

CommandBody reply_command(std::function<Result<Reply>(App&, const Invoke&)> fn) {
  return [fn = std::move(fn)](App& app, Invoke& call) { answer(*call.responder, fn(app, call)); };
}

CommandBody null_command(std::function<Result<void>(App&, const Invoke&)> fn) {
  return [fn = std::move(fn)](App& app, Invoke& call) { answer(*call.responder, fn(app, call)); };
}

bool is_product_page_command(std::string_view name) {
  return std::find(std::begin(PRODUCT_PAGE_COMMANDS), std::end(PRODUCT_PAGE_COMMANDS), name) !=
         std::end(PRODUCT_PAGE_COMMANDS);
}

namespace {

// Argument errors are caught here because a posted or spawned body may run after invoke_handler
// has returned, beyond the reach of its caller's own catch.
void run_body(const CommandBody& body, App& app, Invoke& call) {
  try {
    body(app, call);
  } catch (const InvalidArgs& e) {
    call.responder->reject(e.what());
  }
}

}  // namespace

bool invoke_handler(App& app, const CommandTable& table, Invoke& call) {
  if (call.label != kMainWindowLabel && !is_product_page_command(call.command)) {
    call.responder->reject(echoed(call.command) + " is not available to product pages");
    return true;
  }
  const CommandSpec* spec = table.find(call.command);
  // False tells the caller that the command is unknown and still unanswered;
  // App::handle_page_command then rejects it.
  if (!spec) return false;
  // Set before the lambdas below copy the call, so that their copies carry it too.
  call.declared = spec->declared;
  if (spec->kind == CommandKind::Sync) {
    run_body(spec->body, app, call);
  } else if (spec->kind == CommandKind::Main) {
    // The body and the call are copied, since the caller's objects may be gone when this runs. The
    // application is held by reference and must still exist then.
    app.platform().run_or_post([body = spec->body, &app, call]() mutable { run_body(body, app, call); });
  } else {
    app.spawn([body = spec->body, &app, call]() mutable { run_body(body, app, call); });
  }
  // True means the call was taken on, not that it has been answered yet.
  return true;
}

Result<void> open_in_browser(App& app, const std::string& url) {
  if (auto r = open_with_system(app.platform(), url); !r) return make_error("Could not open " + echoed(url) + ": " + r.error());
  return ok();
}

}  // namespace vexaro::fw
