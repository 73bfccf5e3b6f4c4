/*
 * Creates, renews and ends the signed-in session. configure_auth sets the configuration and picks
 * up a stored refresh token, which restore exchanges for a session; refresh later renews that
 * session from the refresh thread's loop, and end_session drops it. Token exchanges work from a
 * Start snapshot, and their result is applied only if that snapshot is still current. Pages, tabs
 * and listeners are told after the state has changed, so they see the new state.
 */
#include "auth/session.h"

#include "auth/page_records.h"
#include "auth/sign_in.h"
#include "auth/tabs_access.h"

namespace vexaro::auth {

namespace {

FormPairs refresh_form(const AuthConfig& config, const std::string& refresh_token) {
  return {{"grant_type", "refresh_token"}, {"client_id", config.client_id}, {"refresh_token", refresh_token}};
}

void restore(fw::App& app, AuthState& state, const AuthState::Start& start) {
  const AuthConfig& config = *start.config();
  const auto& pending = start.pending_restore();
  if (!pending) return;
  TokenResult result = state.exchange_tokens(config, refresh_form(config, *pending));

  auto* session = std::get_if<AuthSession>(&result);
  // A retryable failure, unlike a rejection, keeps both the pending and the stored token.
  if (!session && std::get<TokenRequestError>(result).retryable) return;  // tried again at the next check
  // The state may have moved on during the exchange. end_session, for one, supersedes what is
  // under way, so a late answer must not sign the user back in.
  const bool applied = state.apply_if_current(start, [&] {
    if (session) {
      // Stored before the next line moves the session away, refresh token included.
      store_refresh_token(app, state, config, session->refresh_token);
      replace_session(state, std::move(*session));
    } else {
      store_refresh_token(app, state, config, std::nullopt);
    }
    replace_pending_restore(state, std::nullopt);
  });
  // A rejected token needs no event: the page already shows the signed-out state.
  if (!applied || !session) return;
  // The key is noted before the page receives the record, so a later cleaning can find that record
  // even if this run ends early.
  remember_page_records(app, state);
  mirror_session_to_main_window(app, state);
  emit_auth_changed(app, current_auth_status(state));
}

void refresh(fw::App& app, AuthState& state, const AuthState::Start& start) {
  const AuthConfig& config = *start.config();
  const AuthSession& current = *start.session();
  const std::uint64_t now = state.now_secs();
  // The times are unsigned, so an expired session is clamped to 0: with expires_at 100 and now
  // 130, plain subtraction would wrap to a huge number and the refresh would be skipped.
  const std::uint64_t remaining = current.expires_at > now ? current.expires_at - now : 0;
  if (remaining >= kRefreshMarginSecs || !current.refresh_token) return;
  TokenResult result = state.exchange_tokens(config, refresh_form(config, *current.refresh_token));

  auto* session = std::get_if<AuthSession>(&result);
  if (!session && std::get<TokenRequestError>(result).retryable) return;  // the session stays until the next check
  const bool applied = state.apply_if_current(start, [&] {
    if (session) {
      store_refresh_token(app, state, config, session->refresh_token);
      replace_session(state, std::move(*session));
    } else {
      store_refresh_token(app, state, config, std::nullopt);
      replace_session(state, std::nullopt);
    }
  });
  if (!applied) return;
  // The pointer still tells success from rejection: it points into result, and moving the session
  // out did not make it null.
  if (session) {
    remember_page_records(app, state);
  } else if (auto* tabs = app.try_state<TabsAccess>(); tabs && tabs->forget_session) {
    tabs->forget_session(app);
  }
  mirror_session_to_main_window(app, state);
  // A successful refresh raises no event, as the user is still signed in; only losing the session
  // does.
  if (!session) {
    emit_auth_changed(app, current_auth_status(state));
    clean_page_records(app, state);
  }
}

}  // namespace

AuthStatus configure_auth(fw::App& app, AuthState& state, const std::string& authority, const std::string& client_id) {
  state.apply([&](AuthState::Change& change) {
    const auto previous = current_auth_config(state);
    const AuthConfig config{authority, client_id};
    state.set_config(config);
    // A first configuration or a new authority drops the session and the pending token, and
    // supersedes any exchange still running for the old one. Configuring the same authority again
    // keeps the session.
    if (!previous || previous->authority != authority) {
      change.supersede();
      replace_session(state, std::nullopt);
      replace_pending_restore(state, std::nullopt);
    }
    // The stored token is looked up only when there is no session; restore takes it from there.
    if (!current_session(state)) {
      if (auto token = read_refresh_token(app, state, config)) replace_pending_restore(state, std::move(token));
    }
  });
  // Runs before the status is read, so a session restored here already shows in the returned
  // status.
  restore_or_refresh_session(app, state);
  const AuthStatus status = current_auth_status(state);
  mirror_session_to_main_window(app, state);
  emit_auth_changed(app, status);
  // Records an earlier run handed out and could not clean away, now that nobody is
  // signed in and no stored session waits to be restored.
  if (!current_session(state) && !state.pending_restore()) clean_page_records(app, state);
  return status;
}

void restore_or_refresh_session(fw::App& app, AuthState& state) {
  state.run_exchange([&](const AuthState::Start& start) {
    if (!start.config()) return;
    if (start.session())
      refresh(app, state, start);
    else
      restore(app, state, start);
  });
}

void end_session(fw::App& app, AuthState& state) {
  std::optional<AuthConfig> config;
  std::optional<AuthSession> session;
  state.apply([&](AuthState::Change& change) {
    change.supersede();
    // Configuration and session are copied before they are cleared, because the logout request
    // below still needs the client id and the refresh token.
    config = current_auth_config(state);
    session = current_session(state);
    replace_session(state, std::nullopt);
    replace_pending_restore(state, std::nullopt);
    if (config) store_refresh_token(app, state, *config, std::nullopt);
  });
  if (auto* tabs = app.try_state<TabsAccess>(); tabs && tabs->forget_session) tabs->forget_session(app);
  if (config && session && session->refresh_token)
    state.send_logout(*config, {{"client_id", config->client_id}, {"refresh_token", *session->refresh_token}});
  mirror_session_to_main_window(app, state);
  emit_auth_changed(app, current_auth_status(state));
  // Comes last: cleaning does nothing while a session exists, and the mirror call above has by
  // then handed the page its signed-out record.
  clean_page_records(app, state);
}

AuthStatus sign_out(fw::App& app, AuthState& state) {
  end_session(app, state);
  if (auto* tabs = app.try_state<TabsAccess>(); tabs && tabs->close_all_tabs) tabs->close_all_tabs(app);
  return current_auth_status(state);
}

// Waits first, so the first check comes one full period after the start.
void run_token_refresh_loop(fw::App& app, AuthState& state) {
  while (!state.wait_unless_stopped(state.options().refresh_period)) restore_or_refresh_session(app, state);
}

void start_token_refresh_thread(fw::App& app) {
  AuthState* state = app.try_state<AuthState>();
  if (!state) return;  // a run without sign-in (tests of other modules)
  // The thread holds app by reference and state as a plain pointer, so both must outlive it.
  state->start_refresh_thread([&app, state] { run_token_refresh_loop(app, *state); });
}

void stop_token_refresh(fw::App& app) {
  if (auto* state = app.try_state<AuthState>()) state->stop();
}

}  // namespace vexaro::auth
