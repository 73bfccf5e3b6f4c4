/*
 * Exposes the theme, browser and product registry operations as commands. Each handler reads its
 * arguments by name, runs the operation, and gives back JSON null on success or the operation's
 * error. register_shell_commands binds the handlers to their command names.
 */
#include "lib/shell_commands.h"

#include "lib/commands.h"
#include "lib/theme.h"
#include "registry/registry.h"
#include "support/log.h"

namespace vexaro::lib {
namespace {

Result<json> set_app_theme_command(fw::App& app, const fw::Invoke& call) {
  const auto theme = fw::arg<std::string>(call, "theme");
  if (auto r = set_app_theme(app, theme, theme_file_path()); !r) return make_error(r.error());
  return json(nullptr);
}

Result<json> open_in_browser_command(fw::App& app, const fw::Invoke& call) {
  const auto url = fw::arg<std::string>(call, "url");
  if (auto r = open_in_browser(app, url); !r) return make_error(r.error());
  return json(nullptr);
}

Result<json> set_product_registry_command(fw::App& app, const fw::Invoke& call) {
  const auto products_value = fw::arg<json>(call, "products");
  auto products = registry::product_routes_from_json(products_value);
  // A product list that does not parse is thrown as an invalid argument, while one the registry
  // refuses comes back below as an ordinary error result.
  if (!products) throw fw::InvalidArgs(fw::invalid_args_message(call.command, "products", products.error()));
  const auto auth_origin = fw::arg<std::string>(call, "authOrigin");

  // Logged before the routes are applied, so a refused list leaves both this line and the
  // rejection in the log.
  log_line("shell registered " + std::to_string(products->size()) + " products");
  if (auto applied = registry::apply_product_registry(app.state<registry::RegistryState>(), *products, auth_origin);
      !applied) {
    log_line("registry rejected: " + applied.error());
    return make_error(applied.error());
  }
  return json(nullptr);
}

}  // namespace

void register_shell_commands(fw::CommandTable& table) {
  table.add("set_app_theme", fw::CommandKind::Sync, fw::json_command(set_app_theme_command));
  table.add("open_in_browser", fw::CommandKind::Sync, fw::json_command(open_in_browser_command));
  table.add("set_product_registry", fw::CommandKind::Sync, fw::json_command(set_product_registry_command));
}

}  // namespace vexaro::lib
