#include "lib/commands.h"

#include "auth/session.h"
#include "lib/lib.h"
#include "lib/shell_commands.h"
#include "store_update/store_update.h"
#include "menu/menu.h"
#include "tabs/tabs.h"

namespace vexaro::lib {

Result<void> open_in_browser(fw::App& app, const std::string& url) {
  if (auto r = fw::open_with_system(app.platform(), url); !r) return make_error("Could not open " + url + ": " + r.error());
  return ok();
}

fw::CommandTable build_command_table() {
  fw::CommandTable table;
  register_shell_commands(table);
  store_update::register_commands(table);
  auth::register_commands(table);
  tabs::register_commands(table);
  menu::register_commands(table);
  return table;
}

}  // namespace vexaro::lib
