#include "lib/commands.h"

#include <algorithm>

#include "auth/session.h"
#include "lib/lib.h"
#include "lib/shell_commands.h"
#include "store_update/store_update.h"
#include "menu/menu.h"
#include "tabs/tabs.h"
#include "translation_models/translation_models.h"

namespace vexaro::lib {

void CommandTable::add(const std::string& name, CommandKind kind, CommandBody body) {
  commands_[name] = CommandSpec{kind, std::move(body)};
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

CommandBody json_command(std::function<Result<json>(fw::App&, const fw::Invoke&)> fn) {
  return [fn = std::move(fn)](fw::App& app, fw::Invoke& call) {
    auto result = fn(app, call);
    if (result)
      call.responder->resolve(*result);
    else
      call.responder->reject(result.error());
  };
}

namespace {

bool is_product_page_command(const std::string& name) {
  return std::any_of(std::begin(PRODUCT_PAGE_COMMANDS), std::end(PRODUCT_PAGE_COMMANDS),
                     [&](const char* c) { return name == c; });
}

void run_body(const CommandBody& body, fw::App& app, fw::Invoke& call) {
  try {
    body(app, call);
  } catch (const fw::InvalidArgs& e) {
    call.responder->reject(e.what());
  }
}

}  // namespace

bool invoke_handler(fw::App& app, const CommandTable& table, fw::Invoke& call) {
  if (call.label != "main" && !is_product_page_command(call.command)) {
    call.responder->reject(call.command + " is not available to product pages");
    return true;
  }
  const CommandSpec* spec = table.find(call.command);
  if (!spec) return false;
  if (spec->kind == CommandKind::Sync) {
    run_body(spec->body, app, call);
  } else {
    app.spawn([body = spec->body, &app, call]() mutable { run_body(body, app, call); });
  }
  return true;
}

Result<void> open_in_browser(fw::App& app, const std::string& url) {
  if (auto r = fw::open_with_system(app.platform(), url); !r) return make_error("Could not open " + url + ": " + r.error());
  return ok();
}

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  store_update::register_commands(table);
  auth::register_commands(table);
  tabs::register_commands(table);
  menu::register_commands(table);
  translation_models::register_commands(table);
  return table;
}

}  // namespace vexaro::lib
