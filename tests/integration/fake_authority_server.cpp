// The loopback sign-in authority and platform API as a process of its own, for tests that
// drive the real program:
//
//   fake_authority_server PORT
//
// Listens on 127.0.0.1:PORT over HTTP and prints "ready <authority>" once it answers. Its
// authorization endpoint signs the user in at once: the browser is sent straight back to
// the redirect URI with a code and the state. Lines on standard input control it:
//   report   prints one JSON line: {"violations", "tokenBodies", "logoutBodies", "issueReports",
//            "installRequests" (each {"path", "contentType", "authorization", "body"}), "paths"}
//   user <claims as one JSON line>   the next sign-ins are of this user; prints "ok"
//   tag <text>   codes and tokens issued from now on end in "-<text>"; prints "ok"
//   quit     stops (so do the end of input, SIGTERM and SIGINT)
// On the way out every violation goes to standard error, and the exit status is 1 when
// there was any.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "fake_authority.h"

namespace {

using vexaro::json;

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// The next line of standard input; false at its end or when a stop signal came.
bool next_line(std::string& line, std::string& buffer) {
  for (;;) {
    if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
      line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      return true;
    }
    if (stop_requested) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready <= 0) continue;  // timeout, or a signal: look at the flag again
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fake_authority_server PORT\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) {
    std::cerr << "not a port: " << argv[1] << "\n";
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> violations;
  try {
    vexaro::testing::FakeAuthority authority(std::nullopt, port);
    authority.set_user({{"sub", "user-1"},
                        {"email", "ada@example.test"},
                        {"name", "Ada Lovelace"},
                        {"preferred_username", "ada"}});
    std::cout << "ready " << authority.authority() << std::endl;

    std::string line, buffer;
    while (next_line(line, buffer)) {
      if (line == "quit") break;
      if (line == "report") {
        json report = json::object();
        report["violations"] = authority.violations();
        report["tokenBodies"] = authority.token_bodies();
        report["logoutBodies"] = authority.logout_bodies();
        report["issueReports"] = authority.issue_reports();
        json installs = json::array();
        for (const auto& r : authority.install_requests())
          installs.push_back(
              {{"path", r.path}, {"contentType", r.content_type}, {"authorization", r.authorization}, {"body", r.body}});
        report["installRequests"] = installs;
        report["paths"] = authority.paths();
        std::cout << report.dump() << std::endl;
      } else if (line.rfind("user ", 0) == 0) {
        authority.set_user(json::parse(line.substr(5)));
        std::cout << "ok" << std::endl;
      } else if (line.rfind("tag ", 0) == 0) {
        authority.set_token_tag(line.substr(4));
        std::cout << "ok" << std::endl;
      } else if (!line.empty()) {
        std::cout << json{{"error", "unknown command: " + line}}.dump() << std::endl;
      }
    }
    violations = authority.violations();
  } catch (const std::exception& e) {
    std::cerr << "fake_authority_server: " << e.what() << "\n";
    return 2;
  }
  for (const auto& v : violations) std::cerr << "violation: " << v << "\n";
  return violations.empty() ? 0 : 1;
}
