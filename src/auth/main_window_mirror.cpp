// The main window's copy of the signed-in user: a fixed page script (web/scripts/
// mirror_session.ts) filled in with the key and the record as JSON texts.
#include "auth/auth_state.h"
#include "framework/embedded.h"
#include "framework/page_script.h"
#include "framework/platform.h"
#include "support/json_text.h"

namespace vexaro::auth {

std::optional<std::string> main_window_mirror_script(const AuthConfig& config,
                                                     const std::optional<AuthSession>& session) {
  json record = nullptr;
  if (session) {
    try {
      record = json_text(main_window_oidc_user(*session));
    } catch (const json::exception&) {
      return std::nullopt;  // a text of the session is not valid UTF-8
    }
  }
  return fw::script_with_arguments(generated::mirror_session_script(),
                                   {{"__VEXARO_MIRROR_KEY__", oidc_user_storage_key(config)},
                                    {"__VEXARO_MIRROR_RECORD__", std::move(record)}});
}

void mirror_session_to_main_window(fw::App& app, AuthState& state) {
  try {
    if (!app.main_window()) return;
    state.publish([&app](const std::optional<AuthConfig>& config, const std::optional<AuthSession>& session) {
      if (!config) return;
      // The script carries tokens: it goes to the page and nowhere else, never to a log.
      if (const auto script = main_window_mirror_script(*config, session))
        app.platform().evaluate_script(fw::kMainWindowLabel, *script);
    });
  } catch (const std::exception&) {
    // Mirroring is best effort; the page reads the state again on the next change.
  }
}

}  // namespace vexaro::auth
