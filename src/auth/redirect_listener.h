#pragma once
// The loopback listener that receives the browser's redirect at the end of a sign-in, and
// the small HTML pages it answers with.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/unique_fd.h"

namespace vexaro::auth {

// A TCP listening socket on 127.0.0.1 (close-on-exec, SO_REUSEADDR). Closed when the
// object goes.
class LoopbackListener {
 public:
  LoopbackListener() = default;

  // Binds 127.0.0.1:port and listens; fails with the system's description.
  static Result<LoopbackListener> bind(std::uint16_t port);

  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  void close() { fd_.reset(); }
  // Hands the socket over; the listener is closed afterwards.
  UniqueFd release() { return std::move(fd_); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// "None of the loopback ports [47823, 47824, 47825] were free. Close whatever is using
// them and try again."
std::string all_ports_busy_message(std::span<const std::uint16_t> ports);

// The listener on the first of `ports` that can be bound, or the all-busy message.
Result<LoopbackListener> bind_first_free(std::span<const std::uint16_t> ports);

// "http://127.0.0.1:" + port + "/callback".
std::string redirect_uri_for(std::uint16_t port);

// What one browser request makes the listener do. Only the query members code, state and
// error count (the last of each name); the path is not looked at. A request carrying
// code or error acts only when its state equals the expected one; any other request is
// answered and the wait goes on.
struct CallbackDecision {
  enum class Page {
    None,      // close the connection without an answer
    Waiting,   // "Waiting" / "This window can be closed."
    Mismatch,  // "Sign-in failed" / "The response did not match this request."
    Failed,    // "Sign-in failed" / "You can close this window and try again."
    SignedIn,  // the "Signed in" page
  };
  enum class Outcome { KeepWaiting, Code, Error };
  Page page = Page::None;
  Outcome outcome = Outcome::KeepWaiting;
  std::string value;  // the code, or the error text ("Keycloak returned " + error)
};

// Decides on a request line (the bytes up to and including the first line feed): a line
// that is not valid UTF-8, has no target, or whose target does not form a URL after
// "http://127.0.0.1" is closed unanswered.
CallbackDecision decide_callback(std::string_view request_line, std::string_view expected_state);

// The longest request line the listener reads (bytes, line feed included).
inline constexpr std::size_t kMaxRequestLine = 8 * 1024;

struct CallbackWaitOptions {
  std::chrono::steady_clock::duration deadline{std::chrono::seconds(300)};
  // Time a connection may take to send its request line.
  std::chrono::steady_clock::duration request_timeout{std::chrono::seconds(10)};
  // When set and true, the wait ends with kSignInStopped.
  const std::atomic<bool>* stop = nullptr;
};

inline constexpr const char* kSignInTimedOut = "Sign-in timed out. The browser window was never completed.";
inline constexpr const char* kSignInStopped = "Sign-in was stopped because the application is closing.";

// Serves browser requests on the listener until one carries the expected state with a
// code (the result) or an error ("Keycloak returned " + error), or the deadline passes
// (kSignInTimedOut). Connections are served side by side on the loopback HTTP core, so a
// silent one does not hold up the others; each request is read whole (up to its size
// bound) before it is answered, and the wait ends once the deciding answer has reached
// the browser. The listener is closed on every way out.
Result<std::string> wait_for_sign_in_callback(const std::string& expected_state, LoopbackListener listener,
                                              const CallbackWaitOptions& options);

// ---------------------------------------------------------------------------------------
// The pages

// "data:image/png;base64," + the standard Base64 of the logo.
std::string logo_data_url();
// A page with a title and a message; both are inserted as they are (only fixed texts are
// ever passed).
std::string message_page(std::string_view title, std::string_view message);
// The "Signed in" page, with its link and its redirect to vexaro://auth-complete.
std::string signed_in_page();
// A complete HTTP/1.1 200 answer carrying the HTML body.
std::string html_response(std::string_view body);

}  // namespace vexaro::auth
