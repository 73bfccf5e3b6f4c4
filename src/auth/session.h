#pragma once
// Keeping the user signed in: the configuration from the page, restore of the stored
// refresh token, the periodic refresh, and sign-out. Also the registration of the
// sign-in commands.
#include <string>

#include "auth/auth_state.h"
#include "framework/app.h"
#include "framework/commands.h"

namespace vexaro::auth {

// The configure_auth command: takes the page's configuration (a new authority signs the
// user out and forgets the pending restore), reads the stored refresh token when nobody
// is signed in, brings the session up to date, mirrors and announces the status (on
// every call) and returns it.
AuthStatus configure_auth(fw::App& app, AuthState& state, const std::string& authority, const std::string& client_id);

// Exchanges the pending restore token when nobody is signed in, or refreshes the session
// when fewer than kRefreshMarginSecs of it remain and it has a refresh token. A refusal
// (400 to 499) drops the credentials; other failures change nothing. One exchange runs at
// a time; an outcome is applied only when the session or pending token it started from
// is still current.
void restore_or_refresh_session(fw::App& app, AuthState& state);

// Signs out: clears the user and the pending restore, deletes the keychain item, sends
// the logout request when there was a refresh token, then mirrors and announces the
// status. Exchanges still in flight are dropped. Tabs stay as they are.
void end_session(fw::App& app, AuthState& state);

// The sign_out command: end_session, then every tab closes (TabsAccess). Returns the status.
AuthStatus sign_out(fw::App& app, AuthState& state);

// The body of the refresh thread: every refresh period, restore_or_refresh_session, until
// the state is stopped.
void run_token_refresh_loop(fw::App& app, AuthState& state);

// Starts the refresh thread of the application's AuthState. Stopped and joined by
// stop_token_refresh.
void start_token_refresh_thread(fw::App& app);

// Stops the application's sign-in work (refresh thread, waiting listeners, requests in
// flight) and joins the refresh thread. Run before the application object goes.
void stop_token_refresh(fw::App& app);

// (commands.cpp) auth_status, sign_in, configure_auth, sign_out.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::auth
