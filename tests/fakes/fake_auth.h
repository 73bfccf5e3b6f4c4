#pragma once
// Stand-ins for what the sign-in reaches outside the program: an in-memory keyring, a
// scripted token endpoint, and an application with an AuthState wired to them.
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_state.h"
#include "auth/contract.h"
#include "auth/credential_store.h"
#include "auth/tabs_access.h"
#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "fakes/filled_scripts.h"
#include "framework/events.h"
#include "tabs/model.h"

namespace vexaro::testing {

// A keyring in memory. With `fail_with` set, every call fails with that description.
class MemoryCredentialStore : public auth::CredentialStore {
 public:
  Result<std::optional<std::string>> read_password(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_with_) return make_error(*fail_with_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write_password(const std::string& service, const std::string& account,
                              const std::string& password) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_with_) return make_error(*fail_with_);
    items_[{service, account}] = password;
    return ok();
  }
  Result<void> delete_password(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_with_) return make_error(*fail_with_);
    items_.erase({service, account});
    return ok();
  }

  void fail_with(std::string description) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(description);
  }
  void put(const std::string& account, const std::string& password) {
    std::lock_guard lock(mutex_);
    items_[{auth::kCredentialService, account}] = password;
  }
  std::optional<std::string> item(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({auth::kCredentialService, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> fail_with_;
  int calls_ = 0;
};

// A token endpoint that answers from a queue (an empty queue answers a retryable
// "Could not reach Keycloak: no answer queued"). While held, exchanges wait in flight.
class ScriptedTokenEndpoint {
 public:
  void answer(auth::TokenResult result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Waits until `n` exchanges have started.
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return forms_.size() >= n; });
  }
  std::vector<FormPairs> forms() {
    std::lock_guard lock(mutex_);
    return forms_;
  }
  auth::TokenEndpoint endpoint() {
    return [this](const auth::AuthConfig&, const FormPairs& form) -> auth::TokenResult {
      std::unique_lock lock(mutex_);
      forms_.push_back(form);
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
      if (answers_.empty()) return auth::TokenRequestError{"Could not reach Keycloak: no answer queued", true};
      auto result = std::move(answers_.front());
      answers_.pop_front();
      return result;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<auth::TokenResult> answers_;
  std::vector<FormPairs> forms_;
  bool held_ = false;
};

inline auth::AuthSession make_session(std::string access, std::optional<std::string> refresh, std::uint64_t expires_at,
                                      json profile = json::object()) {
  auth::AuthSession s;
  s.access_token = std::move(access);
  s.token_type = "Bearer";
  s.scope = "openid profile email";
  s.refresh_token = std::move(refresh);
  s.profile = std::move(profile);
  s.expires_at = expires_at;
  return s;
}

// An application with the main window, an AuthState over the fakes above, the main
// page listening to vexaro://auth-changed, and the tabs' side counted (TabsAccess). The clock starts at kStart. With
// `scripted_endpoints` false, the token and logout requests go over HTTP as in the product.
class AuthHarness {
 public:
  static constexpr std::uint64_t kStart = 1'700'000'000;

  explicit AuthHarness(auth::AuthOptions options = {}, bool scripted_endpoints = true)
      : policy_(config::build_access_policy()), app(platform, {}, policy_) {
    platform.add_window("main");
    app.manage(std::make_shared<tabs::TabsState>());
    if (!options.credential_store) options.credential_store = store;
    if (!options.clock) options.clock = [this] { return now.load(); };
    if (!options.token_endpoint && scripted_endpoints) options.token_endpoint = tokens.endpoint();
    if (!options.logout_endpoint && scripted_endpoints) {
      options.logout_endpoint = [this](const auth::AuthConfig&, const FormPairs& form) {
        std::lock_guard lock(mutex_);
        logouts_.push_back(form);
        events_at_logout_.push_back(events().size());
      };
    }
    auto owned = std::make_shared<auth::AuthState>(std::move(options));
    state = owned.get();
    app.manage(owned);
    app.events().listen("main", auth::kAuthChangedEvent, 1);
    app.manage(std::make_shared<auth::TabsAccess>(
        auth::TabsAccess{[this](fw::App&) { ++tabs_closed; }, [this](fw::App&) { ++window_focused; }, {}}));
  }
  ~AuthHarness() { state->stop(); }

  // Payloads of vexaro://auth-changed delivered to the main page, in order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    // Scripts reach the page through the main thread; what has been posted so far counts.
    platform.drain_main();
    for (const auto& delivered : delivered_events(platform))
      if (delivered.label == "main" && delivered.event == auth::kAuthChangedEvent) out.push_back(delivered.payload.dump());
    return out;
  }
  // The mirroring scripts evaluated in the main page, in order, each as the local-storage
  // call it makes: setItem(<key>,<record>) or removeItem(<key>), with JSON arguments.
  std::vector<std::string> mirrors() {
    std::vector<std::string> out;
    platform.drain_main();
    for (const auto& [label, script] : platform.scripts()) {
      if (label != "main") continue;
      if (auto args = mirror_arguments(script)) {
        const auto& [key, record] = *args;
        out.push_back(record.is_null() ? "removeItem(" + key.dump() + ")"
                                       : "setItem(" + key.dump() + "," + record.dump() + ")");
      }
    }
    return out;
  }
  // The key and record a mirroring script was filled in with; none for other scripts.
  static std::optional<std::pair<json, json>> mirror_arguments(const std::string& script) {
    auto args = script_arguments(script, generated::mirror_session_script(),
                                 {"__VEXARO_MIRROR_KEY__", "__VEXARO_MIRROR_RECORD__"});
    if (!args) return std::nullopt;
    return std::make_pair((*args)[0], (*args)[1]);
  }
  std::vector<FormPairs> logouts() {
    std::lock_guard lock(mutex_);
    return logouts_;
  }
  // How many auth-changed events had been delivered when each logout request was sent.
  std::vector<std::size_t> events_at_logout() {
    std::lock_guard lock(mutex_);
    return events_at_logout_;
  }

  void configure(const std::string& authority = "https://auth.vexaro.test/realms/vexaro",
                 const std::string& client_id = auth::kClientId) {
    state->set_config({authority, client_id});
  }

  FakePlatform platform;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  ScriptedTokenEndpoint tokens;
  std::atomic<std::uint64_t> now{kStart};
  std::atomic<int> tabs_closed{0};    // TabsAccess::close_all_tabs calls
  std::atomic<int> window_focused{0};  // TabsAccess::focus_main_window calls

 private:
  fw::AccessPolicy policy_;
  std::mutex mutex_;
  std::vector<FormPairs> logouts_;
  std::vector<std::size_t> events_at_logout_;

 public:
  fw::App app;
  auth::AuthState* state = nullptr;
};

}  // namespace vexaro::testing
