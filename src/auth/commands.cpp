// The sign-in commands of the main window's page, which answer the sign-in status as JSON.
#include "auth/session.h"
#include "auth/sign_in.h"
#include "framework/invoke.h"
#include "framework/json.h"

namespace vexaro::auth {
namespace {

// Looked up on each call, so the command handlers below capture nothing.
AuthState& auth_state(fw::App& app) { return app.state<AuthState>(); }

}  // namespace

// The keychain functions throw on the main thread, so a command that reaches them must not run
// there.
void register_commands(fw::CommandTable& table) {
  table.add("auth_status", fw::CommandKind::Sync, fw::json_command([](fw::App& app, const fw::Invoke&) {
              return Result<json>(auth_status(auth_state(app)));
            }));
  // The return type is spelled out because the handler returns an error on one path and JSON on
  // the other, which deduction would reject.
  table.add("sign_in", fw::CommandKind::Async, fw::json_command([](fw::App& app, const fw::Invoke&) -> Result<json> {
              auto status = sign_in(app, auth_state(app));
              if (!status) return make_error(status.error());
              return status->to_json();
            }));
  // The page must send the key as "clientId", although the variable here is client_id; changing
  // either key string breaks its callers.
  table.add("configure_auth", fw::CommandKind::Async, fw::json_command([](fw::App& app, const fw::Invoke& call) {
              const auto authority = fw::arg<std::string>(call, "authority");
              const auto client_id = fw::arg<std::string>(call, "clientId");
              return Result<json>(configure_auth(app, auth_state(app), authority, client_id).to_json());
            }));
  table.add("sign_out", fw::CommandKind::Async, fw::json_command([](fw::App& app, const fw::Invoke&) {
              return Result<json>(sign_out(app, auth_state(app)).to_json());
            }));
}

}  // namespace vexaro::auth
