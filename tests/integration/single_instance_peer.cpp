// A stand-in for the program's launch, for the single-instance integration tests:
//
//   single_instance_peer DIR [ARG...]
//
// acquires the single-instance facility in DIR with its own path, ARGs and working
// directory. A later launch prints "forwarded" and exits 0. The primary prints
// "primary" once it listens, then one line per launch it receives,
//   launch x<hex of cwd> x<hex of argv[0]> x<hex of argv[1]> ...
// and removes its socket file from its SIGINT/SIGTERM handler before dying of the signal.
// Errors go to standard error with exit status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/single_instance.h"

namespace {

using vexaro::fw::SecondLaunch;
using vexaro::fw::SingleInstance;

std::mutex g_out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void on_terminate(int sig) {
  vexaro::fw::remove_single_instance_socket_from_signal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [ARG...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> launch_argv = {argv[0]};
  for (int i = 2; i < argc; ++i) launch_argv.emplace_back(argv[i]);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  vexaro::fw::SingleInstanceOptions options;
  options.directory = argv[1];
  auto acquired = SingleInstance::acquire(options, launch_argv, cwd);
  if (!acquired) {
    std::fprintf(stderr, "error: %s\n", acquired.error().c_str());
    return 1;
  }
  if (acquired->forwarded()) {
    print_line("forwarded");
    return 0;
  }
  std::unique_ptr<SingleInstance> primary = std::move(*acquired).take_primary();

  struct sigaction sa {};
  sa.sa_handler = on_terminate;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  print_line("primary");  // already listening: launches queue until start()
  primary->start([](SecondLaunch later) {
    std::string line = "launch " + hex(later.cwd);
    for (const auto& a : later.argv) line += " " + hex(a);
    print_line(line);
  });
  for (;;) ::pause();
}
