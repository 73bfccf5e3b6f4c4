#pragma once
// A loopback stand-in for the sign-in authority (a Keycloak realm's OpenID Connect
// endpoints) and the platform API's account, issue-report and install endpoints, over
// HTTP or HTTPS. The account
// endpoint answers pages of other origins as the API does (CORS). The authority holds the
// program to the contract: the authorization request's pairs in order, PKCE (S256), the
// exact form bodies, the redirect URI bound to each code, single-use codes and rotating
// refresh tokens, and no client secret. A request that breaks a rule is answered 400
// and recorded as a violation.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/json.h"

namespace httplib {
class Server;
}

namespace vexaro::testing {

struct TlsFiles {
  std::string cert_file;  // PEM chain of the server
  std::string key_file;
};

class FakeAuthority {
 public:
  // Listens on 127.0.0.1:port, or on a port the system picks when port is 0.
  explicit FakeAuthority(std::optional<TlsFiles> tls = std::nullopt, int port = 0);
  ~FakeAuthority();
  FakeAuthority(const FakeAuthority&) = delete;
  FakeAuthority& operator=(const FakeAuthority&) = delete;

  std::string origin() const;     // "http(s)://127.0.0.1:<port>"
  std::string authority() const;  // origin + "/realms/vexaro"

  // The redirect ports the authority accepts (the contract's by default).
  void allow_ports(std::vector<std::uint16_t> ports);
  // The claims of the user who signs in.
  void set_user(json claims);
  // Codes and tokens issued from now on end in "-<tag>" ("access-3-<tag>"; the ID token's
  // signature is "sig-<tag>"), so a test can search for them anywhere; none by default.
  void set_token_tag(std::string tag);
  // The next authorization request is sent back with this error instead of a code.
  void fail_next_authorization(std::string error);
  // The next token request gets this answer instead of the grant's (after `delay`).
  void queue_token_answer(int status, std::string body, std::string content_type = "application/json",
                          std::chrono::milliseconds delay = {}, std::string location = {});

  std::vector<std::string> violations();
  std::vector<std::string> token_bodies();
  std::vector<std::string> logout_bodies();
  // Bodies of the issue reports received.
  std::vector<std::string> issue_reports();
  // The install report and identification requests received, in order.
  struct InstallRequest {
    std::string path;
    std::string content_type;
    std::string authorization;  // empty when the request had none
    std::string body;
  };
  std::vector<InstallRequest> install_requests();
  // The next install request is answered with this status (200 otherwise).
  void queue_install_status(int status);
  // Paths of every request received, in order.
  std::vector<std::string> paths();
  // Waits until `n` token requests have arrived.
  bool wait_for_token_requests(std::size_t n);

 private:
  struct Answer {
    int status;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds delay;
    std::string location;
  };
  struct PendingCode {
    std::string challenge;
    std::string redirect_uri;
  };

  void install_routes();
  std::string violation(std::string what);
  std::string issue_tokens();  // the JSON of a new token answer; records the tokens

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  bool tls_ = false;
  int port_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::uint16_t> ports_{47823, 47824, 47825};
  json user_ = json::object();
  std::optional<std::string> authorization_error_;
  std::deque<Answer> answers_;
  std::map<std::string, PendingCode> codes_;
  std::set<std::string> live_refresh_tokens_;
  std::set<std::string> live_access_tokens_;
  std::vector<std::string> violations_;
  std::vector<std::string> token_bodies_;
  std::vector<std::string> logout_bodies_;
  std::vector<std::string> issue_reports_;
  std::vector<InstallRequest> install_requests_;
  std::deque<int> install_statuses_;
  std::vector<std::string> paths_;
  int serial_ = 0;
  std::string token_tag_;
  bool closing_ = false;
};

// A test certificate authority and server certificates made with the openssl tool in a
// scratch directory (removed when the object goes).
class TestPki {
 public:
  TestPki();
  ~TestPki();
  const std::string& ca_file() const { return ca_; }
  // A server certificate signed by the CA for the given subjectAltName ("IP:127.0.0.1").
  TlsFiles server(const std::string& name, const std::string& subject_alt_name);
  // A self-signed server certificate for 127.0.0.1, trusted by nobody.
  TlsFiles self_signed(const std::string& name);

 private:
  void run(const std::string& command);
  std::string dir_;
  std::string ca_;
};

}  // namespace vexaro::testing
