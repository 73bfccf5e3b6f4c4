#include "fake_authority.h"

#include <httplib.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vexaro::testing {
namespace {

// Path prefix of the sign-in endpoints and the end of authority(), so both change together.
constexpr const char* kRealm = "/realms/vexaro";
constexpr const char* kClientId = "vexaro-cloud-editor";
// The one workspace of the signed-in user, as /users/getUser names it.
constexpr const char* kWorkspaceId = "ws-ada";

// The authority's own Base64 (unpadded, URL-safe), kept apart from the program's.
std::string b64url(const unsigned char* data, std::size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits, with missing bytes as zero, and cuts them into groups
    // of six. One byte left over gives two characters and two give three: the single byte "M"
    // (0x4D) becomes "TQ".
    std::uint32_t v = data[i] << 16;
    if (i + 1 < n) v |= data[i + 1] << 8;
    if (i + 2 < n) v |= data[i + 2];
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (i + 1 < n) out.push_back(alphabet[v >> 6 & 63]);
    if (i + 2 < n) out.push_back(alphabet[v & 63]);
  }
  return out;
}

std::string b64url(const std::string& s) { return b64url(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// The S256 transform of PKCE. The 32 digest bytes give ten full groups and two bytes over, 40 + 3
// = 43 characters, the length the challenge is checked for.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return b64url(digest, sizeof digest);
}

// Percent-encoding of the few characters a redirect URI holds, as a form body writes them.
std::string form_encode(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ':') out += "%3A";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

// The names of a raw query or form body, in order.
std::vector<std::string> names_of(const std::string& raw) {
  // Names are left undecoded. "a=1&b=2" gives a and b, a piece without "=" is a name as a whole,
  // and a trailing "&" adds an empty name, so a stray separator also breaks a comparison with an
  // expected list.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const auto end = raw.find('&', start);
    const std::string piece = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(piece.substr(0, piece.find('=')));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

// Besides the alphabet the exact length must match: 43 characters for 32 bytes in unpadded Base64,
// 22 for 16 bytes.
bool is_url_safe_token(const std::string& s, std::size_t length) {
  return s.size() == length &&
         s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

}  // namespace

// Port 0 takes any free port. The thread starts only after the steps that throw on a bad
// certificate or a busy port, so a failed construction leaves no running thread behind.
FakeAuthority::FakeAuthority(std::optional<TlsFiles> tls, int port) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // For the TLS server this is where a certificate or key that could not be loaded shows.
  if (!server_->is_valid()) throw std::runtime_error("the fake authority could not be set up");
  // The library's default shares the port (SO_REUSEPORT): a second authority on a fixed
  // port would bind beside the first and take part of its connections. Only a port left in
  // TIME_WAIT may be taken again; one in use is refused.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Routes are in place before the server listens, so no request can meet a half-filled table.
  install_routes();
  if (port == 0) {
    // Binding happens here and not on the thread, so origin() already knows the port when the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    throw std::runtime_error("the fake authority could not listen on port " + std::to_string(port));
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that is not running yet; an authority destroyed right
  // away would leave its thread listening and the destructor waiting for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A token answer may be sitting out its delay. closing_ and the notification end that wait at
// once; otherwise the join would last until the delay had run out.
FakeAuthority::~FakeAuthority() {
  {
    // Set under the lock so that a handler between testing closing_ and going to sleep cannot miss
    // the wake-up.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeAuthority::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeAuthority::authority() const { return origin() + kRealm; }

// Replaces the earlier list. An authorization request passes only with a redirect to /callback on
// one of these ports.
void FakeAuthority::allow_ports(std::vector<std::uint16_t> ports) {
  std::lock_guard lock(mutex_);
  ports_ = std::move(ports);
}

// The claims are read when a request is answered: later ID tokens carry them, and the account
// endpoint shows them even for access tokens issued before the change.
void FakeAuthority::set_user(json claims) {
  std::lock_guard lock(mutex_);
  user_ = std::move(claims);
}

// Goes into later codes, tokens and ID token signatures: with the tag "b" a token reads
// access-6-b, and with an empty tag access-6.
void FakeAuthority::set_token_tag(std::string tag) {
  std::lock_guard lock(mutex_);
  token_tag_ = tag.empty() ? std::string() : "-" + tag;
}

// Used up by the next authorization request that passes the checks; a malformed one leaves it
// waiting. The text goes into the redirect's query as it is, so it must need no encoding.
void FakeAuthority::fail_next_authorization(std::string error) {
  std::lock_guard lock(mutex_);
  authorization_error_ = std::move(error);
}

// Queued answers are served in order, one for each token request, before the request is checked.
// Such a request spends no code or refresh token and records no violation.
void FakeAuthority::queue_token_answer(int status, std::string body, std::string content_type,
                                       std::chrono::milliseconds delay, std::string location) {
  std::lock_guard lock(mutex_);
  answers_.push_back({status, std::move(body), std::move(content_type), delay, std::move(location)});
}

// Returns a copy made under the lock, as the getters below do, so a test can read it while
// requests still arrive.
std::vector<std::string> FakeAuthority::violations() {
  std::lock_guard lock(mutex_);
  return violations_;
}
std::vector<std::string> FakeAuthority::token_bodies() {
  std::lock_guard lock(mutex_);
  return token_bodies_;
}
std::vector<std::string> FakeAuthority::logout_bodies() {
  std::lock_guard lock(mutex_);
  return logout_bodies_;
}
std::vector<std::string> FakeAuthority::issue_reports() {
  std::lock_guard lock(mutex_);
  return issue_reports_;
}
std::vector<FakeAuthority::InstallRequest> FakeAuthority::install_requests() {
  std::lock_guard lock(mutex_);
  return install_requests_;
}
// One status for one request on either install path; once the queue is empty the answer is 200
// again.
void FakeAuthority::queue_install_status(int status) {
  std::lock_guard lock(mutex_);
  install_statuses_.push_back(status);
}
std::vector<std::string> FakeAuthority::paths() {
  std::lock_guard lock(mutex_);
  return paths_;
}

// n counts the requests since the start, not further ones. They are counted on arrival, so true
// does not mean they were answered; false means ten seconds passed.
bool FakeAuthority::wait_for_token_requests(std::size_t n) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return token_bodies_.size() >= n; });
}

// Called with the lock held.
std::string FakeAuthority::violation(std::string what) {
  // Records the text and returns it as an OAuth error body; setting the status is left to the
  // caller.
  violations_.push_back(what);
  return json{{"error", "invalid_request"}, {"error_description", what}}.dump();
}

// Called with the lock held.
std::string FakeAuthority::issue_tokens() {
  // Codes draw from the same counter, so after code-5 the tokens are access-6 and refresh-6.
  ++serial_;
  const std::string access = "access-" + std::to_string(serial_) + token_tag_;
  const std::string refresh = "refresh-" + std::to_string(serial_) + token_tag_;
  // Earlier tokens stay live. expires_in is only announced: no clock is kept here, and an access
  // token goes on being accepted.
  live_access_tokens_.insert(access);
  live_refresh_tokens_.insert(refresh);
  // Fixed text, not a signature computed over the two parts before it.
  const std::string signature = token_tag_.empty() ? "c2ln" : "sig" + token_tag_;
  const std::string id_token = b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(user_.dump()) + "." + signature;
  return json{{"access_token", access},
              {"expires_in", 300},
              {"refresh_expires_in", 1800},
              {"refresh_token", refresh},
              {"token_type", "Bearer"},
              {"id_token", id_token},
              {"not-before-policy", 0},
              {"session_state", "session-" + std::to_string(serial_)},
              {"scope", "openid profile email"}}
      .dump();
}

void FakeAuthority::install_routes() {
  const std::string endpoints = std::string(kRealm) + "/protocol/openid-connect/";
  auto& s = *server_;

  // Runs before a route is chosen, so requests to unknown paths are recorded too. The lock is
  // released on return, before the route's own handler takes it.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    paths_.push_back(req.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The checks form one chain and the first that fails names the problem. Only a request that
  // passes them all is redirected.
  s.Get(endpoints + "auth", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Without a "?" find gives npos, and adding one wraps to 0, so the whole target is read as a
    // single name and fails the comparison below.
    const std::string raw = req.target.substr(req.target.find('?') + 1);
    const std::vector<std::string> expected_names = {"client_id",      "response_type",        "scope", "redirect_uri",
                                                     "state",          "code_challenge", "code_challenge_method"};
    const std::string redirect = req.get_param_value("redirect_uri");
    std::string problem;
    // The raw text is compared because parsed parameters no longer show their order, nor whether a
    // space was sent as "+".
    if (names_of(raw) != expected_names) problem = "authorization pairs out of order: " + raw;
    else if (req.get_param_value("client_id") != kClientId) problem = "unknown client";
    else if (req.get_param_value("response_type") != "code") problem = "response_type is not code";
    else if (raw.find("scope=openid+profile+email&") == std::string::npos) problem = "scope is not openid profile email";
    else if (req.get_param_value("code_challenge_method") != "S256") problem = "PKCE method is not S256";
    else if (!is_url_safe_token(req.get_param_value("code_challenge"), 43)) problem = "malformed code challenge";
    else if (!is_url_safe_token(req.get_param_value("state"), 22)) problem = "malformed state";
    else {
      bool allowed = false;
      for (auto port : ports_) allowed |= redirect == "http://127.0.0.1:" + std::to_string(port) + "/callback";
      if (!allowed) problem = "redirect URI not registered: " + redirect;
    }
    // Answered directly: a request that fails a check is not sent on to the redirect URI it named.
    if (!problem.empty()) {
      res.status = 400;
      res.set_content(violation(problem), "application/json");
      return;
    }
    std::string query;
    if (authorization_error_) {
      query = "error=" + *authorization_error_;
      authorization_error_.reset();
    } else {
      const std::string code = "code-" + std::to_string(++serial_) + token_tag_;
      // Kept for the token request, which must prove the challenge and repeat the redirect URI.
      codes_[code] = {req.get_param_value("code_challenge"), redirect};
      query = "code=" + code;
    }
    res.status = 302;
    // The state is echoed with an error as well as with a code. It passed the alphabet check
    // above, so it needs no encoding.
    res.set_header("Location", redirect + "?" + query + "&state=" + req.get_param_value("state"));
  });

  s.Post(endpoints + "token", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Recorded before any check, so refused and queued requests count for wait_for_token_requests
    // too.
    token_bodies_.push_back(req.body);
    cv_.notify_all();
    if (!answers_.empty()) {
      // Copied and taken off the queue before the wait, which gives up the lock and lets other
      // requests at the queue.
      Answer answer = answers_.front();
      answers_.pop_front();
      // A sleep that the destructor can cut short. The mutex is free meanwhile, and notifications
      // for other token requests do not end it, because the condition looks only at closing_.
      cv_.wait_for(lock, answer.delay, [&] { return closing_; });
      lock.unlock();
      res.status = answer.status;
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // Returns nothing, so a check can record the violation, fill in the answer and leave the
    // handler in one return statement.
    auto refuse = [&](const std::string& what) {
      res.status = 400;
      res.set_content(violation(what), "application/json");
    };
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
      return refuse("token request is not a form: " + req.get_header_value("Content-Type"));
    if (req.has_header("Authorization") || req.body.find("client_secret") != std::string::npos)
      return refuse("a public client sends no secret");
    // The grant is recognised only as the first pair of the body.
    const std::string grant = req.body.substr(0, req.body.find('&'));
    if (grant == "grant_type=authorization_code") {
      httplib::Params p;
      httplib::detail::parse_query_text(req.body, p);
      // A missing parameter becomes an empty string and fails in the lookup or comparison that
      // follows.
      const std::string code = p.count("code") ? p.find("code")->second : "";
      const std::string verifier = p.count("code_verifier") ? p.find("code_verifier")->second : "";
      const std::string redirect = p.count("redirect_uri") ? p.find("redirect_uri")->second : "";
      auto it = codes_.find(code);
      if (it == codes_.end()) return refuse("unknown or spent code");
      const PendingCode pending = it->second;
      // The code is spent before the remaining checks, so a request that fails them cannot be
      // repeated with it. The entry is copied first because erasing destroys it.
      codes_.erase(it);
      // Comparing the whole text also settles the order of the pairs, the encoding and the absence
      // of extra ones. The redirect URI comes from the stored request, so a different one fails
      // here.
      const std::string expected = "grant_type=authorization_code&client_id=" + std::string(kClientId) + "&code=" +
                                   code + "&redirect_uri=" + form_encode(pending.redirect_uri) +
                                   "&code_verifier=" + verifier;
      if (req.body != expected) return refuse("code grant body differs: " + req.body);
      // Hashing the verifier must give the challenge of the authorization request, which ties both
      // requests to one client.
      if (!is_url_safe_token(verifier, 43) || s256(verifier) != pending.challenge)
        return refuse("PKCE verifier does not match the challenge");
      if (redirect != pending.redirect_uri) return refuse("redirect URI differs from the authorization request");
      res.set_content(issue_tokens(), "application/json");
      return;
    }
    if (grant == "grant_type=refresh_token") {
      httplib::Params p;
      httplib::detail::parse_query_text(req.body, p);
      const std::string token = p.count("refresh_token") ? p.find("refresh_token")->second : "";
      const std::string expected =
          "grant_type=refresh_token&client_id=" + std::string(kClientId) + "&refresh_token=" + token;
      if (req.body != expected) return refuse("refresh grant body differs: " + req.body);
      // erase returns how many it removed, so 0 means unknown or already used. Each refresh token
      // works once: refresh-6 buys access-7 and refresh-7, and sending refresh-6 again gets a 400.
      if (!live_refresh_tokens_.erase(token)) return refuse("refresh token reused or unknown: " + token);
      res.set_content(issue_tokens(), "application/json");
      return;
    }
    refuse("unsupported grant: " + req.body);
  });

  s.Post(endpoints + "logout", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    logout_bodies_.push_back(req.body);
    httplib::Params p;
    httplib::detail::parse_query_text(req.body, p);
    const std::string token = p.count("refresh_token") ? p.find("refresh_token")->second : "";
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
        req.body != "client_id=" + std::string(kClientId) + "&refresh_token=" + token) {
      res.status = 400;
      res.set_content(violation("logout body differs: " + req.body), "application/json");
      return;
    }
    // The result is not looked at, so logging out with an unknown token is a 204 as well. Access
    // tokens stay live.
    live_refresh_tokens_.erase(token);
    res.status = 204;
  });

  // The platform API's account endpoint: the access token is its bearer token. Pages of
  // other origins reach it through CORS, the bearer token making them ask first.
  auto allow_origin = [](const httplib::Request& req, httplib::Response& res) {
    // Called before the token check in the handlers below, so a page can read a 401 too. The
    // answer names the caller's own origin, hence Vary for caches.
    if (req.has_header("Origin")) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Vary", "Origin");
    }
  };
  auto preflight = [allow_origin](const char* methods, const char* headers) {
    // The helper is captured by copy because the handler outlives install_routes. The two texts
    // are kept as pointers and must last as long, as string literals do.
    return [allow_origin, methods, headers](const httplib::Request& req, httplib::Response& res) {
      allow_origin(req, res);
      res.set_header("Access-Control-Allow-Methods", methods);
      res.set_header("Access-Control-Allow-Headers", headers);
      res.status = 204;
    };
  };
  s.Options("/users/getUser", preflight("GET", "authorization"));
  s.Get("/users/getUser", [this, allow_origin](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    allow_origin(req, res);
    const std::string auth = req.get_header_value("Authorization");
    // "Bearer " has seven characters; the prefix test comes first, so substr(7) is not reached on
    // a shorter header.
    if (auth.rfind("Bearer ", 0) != 0 || !live_access_tokens_.count(auth.substr(7))) {
      res.status = 401;
      res.set_content(R"({"success":false})", "application/json");
      return;
    }
    // The account as the API describes it: the user with its id, name and email, and the
    // workspace it works in.
    json account = json::object();
    // A user without "sub" gets an empty id, while name and email are left out when the claims
    // lack them.
    account["id"] = user_.value("sub", "");
    for (const char* field : {"name", "email"})
      if (user_.contains(field)) account[field] = user_[field];
    res.set_content(json{{"success", true}, {"content", {{"user", account}, {"workspaceId", kWorkspaceId}}}}.dump(),
                    "application/json");
  });

  // The issue report of the signed-in pages: a JSON body from a signed-in page.
  s.Options("/contact/issue-report", preflight("POST", "authorization, content-type"));
  s.Post("/contact/issue-report", [this, allow_origin](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    allow_origin(req, res);
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0 || !live_access_tokens_.count(auth.substr(7))) {
      res.status = 401;
      res.set_content(R"({"success":false})", "application/json");
      return;
    }
    // With exceptions off, malformed JSON gives a discarded value that is no object, so it takes
    // the 400 path below.
    json report = json::parse(req.body, nullptr, false);
    if (!report.is_object() || !report.contains("message") || !report["message"].is_string()) {
      res.status = 400;
      res.set_content(violation("issue report without a message: " + req.body), "application/json");
      return;
    }
    // Only accepted reports are kept, as the raw body; those without a message go to the
    // violations.
    issue_reports_.push_back(req.body);
    res.set_content(R"({"success":true,"message":"Thanks, we are on it."})", "application/json");
  });

  // The install report and identification: recorded as they arrive, answered with the
  // queued status or 200 and an empty body (the program reads only the status).
  auto install = [this](const httplib::Request& req, httplib::Response& res) {
    // No token is asked for. The Authorization header is recorded instead, so the test can judge
    // whether one was sent.
    std::lock_guard lock(mutex_);
    install_requests_.push_back(
        {req.path, req.get_header_value("Content-Type"), req.get_header_value("Authorization"), req.body});
    res.status = 200;
    if (!install_statuses_.empty()) {
      res.status = install_statuses_.front();
      install_statuses_.pop_front();
    }
  };
  s.Post("/desktop/installed", install);
  s.Post("/desktop/installed/identify", install);
}

// ---------------------------------------------------------------------------------------

TestPki::TestPki() {
  char pattern[] = "/tmp/vexaro-pki-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
  dir_ = pattern;
  ca_ = dir_ + "/ca.pem";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Vexaro Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" +
      dir_ + "/ca.key' -out '" + ca_ + "'");
}

// The keys and certificates go with the directory, so the paths handed out are good only while
// this object lives.
TestPki::~TestPki() { std::filesystem::remove_all(dir_); }

// The output of openssl is discarded; the exception carries the command, so it can be run by hand.
void TestPki::run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Makes a key and a signing request, then lets the authority sign it. The name serves as file name
// and common name inside single quotes, so it may hold neither a quote nor a slash, and using it
// twice overwrites the first pair.
TlsFiles TestPki::server(const std::string& name, const std::string& subject_alt_name) {
  const std::string base = dir_ + "/" + name;
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout '" + base +
      ".key' -out '" + base + ".csr'");
  {
    std::FILE* ext = std::fopen((base + ".ext").c_str(), "w");
    std::fprintf(ext, "subjectAltName=%s\nextendedKeyUsage=serverAuth\n", subject_alt_name.c_str());
    std::fclose(ext);
  }
  run("openssl x509 -req -days 2 -in '" + base + ".csr' -CA '" + ca_ + "' -CAkey '" + dir_ +
      "/ca.key' -CAcreateserial -extfile '" + base + ".ext' -out '" + base + ".pem'");
  return {base + ".pem", base + ".key"};
}

// Its address is right but its issuer is itself, so a client that trusts only ca_ refuses it for
// that alone. The name picks the files and does not appear in the certificate.
TlsFiles TestPki::self_signed(const std::string& name) {
  const std::string base = dir_ + "/" + name;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=127.0.0.1' "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + base + ".key' -out '" + base + ".pem'");
  return {base + ".pem", base + ".key"};
}

}  // namespace vexaro::testing
