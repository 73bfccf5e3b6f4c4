/*
 * Builds the program's command table by letting each module add its own commands to one object.
 * build_command_table starts with the two commands defined here, passes the same table from module
 * to module and returns it filled. The two command functions read their argument from the call,
 * hand over to set_app_theme or fw::open_in_browser, and return that function's Result.
 */
#include "lib/commands.h"

#include "auth/session.h"
#include "framework/invoke.h"
#include "framework/updater/commands.h"
#include "install/install.h"
#include "lib/theme.h"
#include "menu/menu.h"
#include "preview/default_viewer.h"
#include "registry/registry.h"
#include "store_update/store_update.h"
#include "tabs/tabs.h"
#include "translation_models/translation_models.h"
#include "youtube_embed/youtube_embed.h"

namespace vexaro::lib {
namespace {

Result<void> set_app_theme_command(fw::App& app, const fw::Invoke& call) {
  const auto theme = fw::arg<std::string>(call, "theme");
  return set_app_theme(app, app.state<ThemeFile>(), theme);
}

Result<void> open_in_browser_command(fw::App& app, const fw::Invoke& call) {
  const auto url = fw::arg<std::string>(call, "url");
  return fw::open_in_browser(app, url);
}

}  // namespace

void register_commands(fw::CommandTable& table) {
  // Answers once the word is on disk, so it waits for the writer: on a worker.
  table.add("set_app_theme", fw::CommandKind::Async, fw::null_command(set_app_theme_command));
  table.add("open_in_browser", fw::CommandKind::Sync, fw::null_command(open_in_browser_command));
}

fw::CommandTable build_command_table() {
  // A module's commands join the table only through its line below, so a new module needs one too.
  fw::CommandTable table;
  register_commands(table);
  registry::register_commands(table);
  store_update::register_commands(table);
  auth::register_commands(table);
  tabs::register_commands(table);
  menu::register_commands(table);
  translation_models::register_commands(table);
  fw::updater::register_commands(table);
  install::register_commands(table);
  youtube_embed::register_commands(table);
  preview::register_default_viewer_commands(table);
  return table;
}

}  // namespace vexaro::lib
