// Crash safety of the state files: a writer process rewrites one file in a loop through
// the program's own code (the tab model and its file, the theme, the install state, the
// model list cache, a model file) and is killed with SIGKILL after a random delay. After
// every kill the file must hold one whole version the writer wrote: never empty, never
// missing, never torn or a mix of two versions.
//
//   crash_safety [--trials N] [--seed S] [KIND…]
//
// runs N trials per kind (default 30, or VEXARO_CRASH_TRIALS), every kind when none is
// named; KIND is one of: tabs theme install registry model. Each writer is a child
// process forked from this one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/json.h"
#include "install/install.h"
#include "lib/theme.h"
#include "support/regular_file.h"
#include "tabs/model.h"
#include "tabs/saved_tabs.h"
#include "translation_models/model_files.h"
#include "translation_models/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace vexaro;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kKinds = {"tabs", "theme", "install", "registry", "model"};

fs::path file_of(const std::string& kind, const fs::path& dir) {
  if (kind == "tabs") return dir / "open-tabs.json";
  if (kind == "theme") return dir / "theme.txt";
  if (kind == "install") return dir / install::kInstallFileName;
  if (kind == "registry") return dir / "translation-models" / "registry.json";
  return dir / "translation-models" / "files" / "en-de" / "model";
}

// --- The versions each writer produces, and how a file is recognised as one of them. ---

// Twenty-four tabs with long addresses (the file spans several pages); each save is a
// rotation of the strip.
constexpr int kTabCount = 24;
std::vector<tabs::PersistedTab> base_tabs() {
  std::vector<tabs::PersistedTab> out;
  for (int i = 0; i < kTabCount; ++i)
    out.push_back({"https://p.vexaro.test/doc/" + std::to_string(i) + "?pad=" + std::string(400, 'a' + i % 26),
                   "Tab " + std::to_string(i), "editor"});
  return out;
}

// A list of some three hundred kilobytes whose every file path and its baseUrl carry the
// version, so two versions differ all through the file.
std::string registry_text(std::uint64_t version) {
  static const std::string kTemplate = [] {
    json models = json::object();
    for (int a = 0; a < 26; ++a)
      for (int b = 0; b < 26; ++b) {
        const std::string pair = std::string(1, 'a' + a) + std::string(1, 'a' + b) + "-en";
        json files = json::object();
        for (const char* part : {"model", "vocab", "lexicalShortlist"})
          files[part] = {{"path", pair + "/" + part + ".v@V@.gz"}, {"uncompressedHash", std::string(64, 'a' + (a + b) % 6)}};
        models[pair] = json::array({{{"releaseStatus", "Release"}, {"files", files}}});
      }
    return json{{"baseUrl", "https://models.vexaro.test/bkt/models/v@V@"}, {"models", models}}.dump();
  }();
  const std::string v = std::to_string(version);
  std::string out;
  out.reserve(kTemplate.size() + 4096 * v.size());
  std::size_t from = 0;
  for (std::size_t at; (at = kTemplate.find("@V@", from)) != std::string::npos; from = at + 3)
    out.append(kTemplate, from, at - from).append(v);
  out.append(kTemplate, from);
  return out;
}

std::optional<std::uint64_t> registry_version(const translation_models::RegistryFile& file) {
  const auto at = file.base_url.rfind("/v");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoull(file.base_url.substr(at + 2));
  } catch (...) {
    return std::nullopt;
  }
}

// One mebibyte: the version in the first eight bytes, then a pattern seeded by it.
constexpr std::size_t kModelBytes = 1u << 20;
Bytes model_bytes(std::uint64_t version) {
  Bytes out(kModelBytes);
  std::memcpy(out.data(), &version, sizeof version);
  std::uint64_t x = version * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = sizeof version; i < out.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::optional<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Empty when the file is one whole version; otherwise what is wrong with it.
std::string check_file(const std::string& kind, const fs::path& dir) {
  const auto path = file_of(kind, dir);
  const auto bytes = read_bytes(path);
  if (!bytes) return "missing";
  if (bytes->empty()) return "empty";
  const std::string text(bytes->begin(), bytes->end());
  if (kind == "tabs") {
    const auto saved = tabs::parse_saved_tabs(text);
    if (!saved) return "not a saved-tabs file (" + std::to_string(text.size()) + " bytes)";
    if (tabs::serialize_saved_tabs(*saved) != text) return "not in the file's exact form";
    const auto base = base_tabs();
    if (saved->size() != base.size()) return "holds " + std::to_string(saved->size()) + " tabs";
    for (std::size_t shift = 0; shift < base.size(); ++shift) {
      bool same = true;
      for (std::size_t i = 0; i < base.size() && same; ++i) same = (*saved)[i] == base[(i + shift) % base.size()];
      if (same) return "";
    }
    return "a strip the model never had";
  }
  if (kind == "theme") return text == "dark" || text == "light" ? "" : "holds \"" + text + "\"";
  if (kind == "install") {
    const auto state = install::parse_install_state(text);
    if (!state) return "not an install state (" + std::to_string(text.size()) + " bytes)";
    return install::serialize_install_state(*state) == text ? "" : "not in the file's exact form";
  }
  if (kind == "registry") {
    const auto file = translation_models::parse_registry(text);
    if (!file) return "not a model list: " + file.error();
    const auto version = registry_version(*file);
    if (!version) return "no version in baseUrl";
    return registry_text(*version) == text ? "" : "not the list of version " + std::to_string(*version);
  }
  if (bytes->size() != kModelBytes) return "holds " + std::to_string(bytes->size()) + " bytes";
  std::uint64_t version = 0;
  std::memcpy(&version, bytes->data(), sizeof version);
  return model_bytes(version) == *bytes ? "" : "not the model file of version " + std::to_string(version);
}

// --- The writer: the program's own write paths, one version after another. ---

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "crash_safety: %s\n", what.c_str());
  std::fflush(stderr);
  ::_exit(2);
}

// Writes versions until killed (`forever`, telling `ready_fd` when the loop begins), or
// the first one only.
void write_versions(const std::string& kind, const fs::path& dir, bool forever, int ready_fd = -1) {
  const auto path = file_of(kind, dir);
  std::uint64_t version = static_cast<std::uint64_t>(::getpid()) << 20;
  auto ready = [&, said = false]() mutable {
    if (said || !forever) return;
    said = true;
    // The driver waits for this line before it starts the clock.
    if (::write(ready_fd, "ready\n", 6) != 6) fail("cannot tell the driver");
  };
  if (kind == "tabs") {
    tabs::TabsState model;
    auto file = std::make_shared<tabs::SavedTabsFile>(path);
    model.observe([file](const tabs::TabsChange& change) { file->observe(change); });
    if (auto saved = tabs::read_saved_tabs(path)) {
      model.restore(*saved);  // as at start-up: the restored tabs are not written again
    } else {
      model.restore_found_nothing();
      for (const auto& tab : base_tabs()) model.finish_open(model.begin_open(tab.title, tab.product_type, tab.url).id);
      file->wait_written();
    }
    do {
      ready();
      auto ids = model.ids();
      std::rotate(ids.begin(), ids.begin() + 1, ids.end());
      model.reorder(ids);
      file->wait_written();
    } while (forever);
    return;
  }
  if (kind == "theme") {
    lib::ThemeFile theme(path);
    bool dark = vexaro::lib::read_theme_is_dark(path);
    do {
      ready();
      dark = !dark;
      auto saving = theme.save(dark);
      if (auto written = saving.written->get(); !written) fail(written.error());
    } while (forever);
    return;
  }
  if (kind == "install") {
    install::InstallOptions options;
    options.data_dir = [dir] { return std::optional<fs::path>(dir); };
    install::InstallReporting reporting(std::move(options));
    do {
      ready();
      install::InstallState state{install::new_install_id(), std::to_string(++version), std::nullopt};
      if (auto saved = reporting.save_install_state(state); !saved) fail(saved.error());
    } while (forever);
    return;
  }
  if (kind == "registry") {
    do {
      ready();
      const auto text = registry_text(++version);
      if (auto stored = translation_models::store_registry_cache(path, Bytes(text.begin(), text.end())); !stored)
        fail(stored.error());
    } while (forever);
    return;
  }
  do {
    ready();
    if (auto stored = translation_models::store_model_file(path, model_bytes(++version)); !stored) fail(stored.error());
  } while (forever);
}

// --- The driver. ---

struct Outcome {
  int trials = 0;
  std::vector<std::string> faults;
  std::size_t leftovers = 0;  // temporary files a kill left beside the file
};

// Runs `fn` in a child process that ends after it; the child's id, or -1.
template <class F>
pid_t fork_child(F fn) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  return pid;
}

// Starts a writer, waits for its first line, lets it write for `delay`, kills it.
bool run_and_kill(const std::string& kind, const fs::path& dir, std::chrono::microseconds delay, std::string& error) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  const pid_t pid = fork_child([&] {
    ::close(ready[0]);
    write_versions(kind, dir, true, ready[1]);
  });
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    error = "fork failed";
    return false;
  }
  char line[6];
  std::size_t got = 0;
  while (got < sizeof line) {
    const ssize_t n = ::read(ready[0], line + got, sizeof line - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(ready[0]);
  if (got == sizeof line) std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != sizeof line) {
    error = "the writer ended before it was ready (status " + std::to_string(status) + ")";
    return false;
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    error = "the writer ended by itself (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

std::size_t count_leftovers(const fs::path& file) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
    if (e.path() != file) ++n;
  return n;
}

Outcome drive(const std::string& kind, const fs::path& root, int trials, std::mt19937_64& random) {
  Outcome outcome;
  const fs::path dir = root / kind;
  fs::create_directories(dir);
  if (kind == "registry") registry_text(0);  // the template, built once before the children fork
  // The first version is written whole before any kill: from then on the file exists.
  {
    const pid_t pid = fork_child([&] { write_versions(kind, dir, false); });
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      outcome.faults.push_back("the first version could not be written");
      return outcome;
    }
  }
  if (auto fault = check_file(kind, dir); !fault.empty()) {
    outcome.faults.push_back("after the first version: " + fault);
    return outcome;
  }
  // Delays up to a few writes long, so kills land at every step of a write.
  std::uniform_int_distribution<int> delay_us(0, kind == "model" || kind == "registry" ? 25'000 : 15'000);
  for (int trial = 0; trial < trials; ++trial) {
    std::string error;
    if (!run_and_kill(kind, dir, std::chrono::microseconds(delay_us(random)), error)) {
      outcome.faults.push_back("trial " + std::to_string(trial) + ": " + error);
      break;
    }
    ++outcome.trials;
    if (auto fault = check_file(kind, dir); !fault.empty())
      outcome.faults.push_back("trial " + std::to_string(trial) + ": " + fault);
  }
  outcome.leftovers = count_leftovers(file_of(kind, dir));
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int trials = 30;
  if (const char* env = std::getenv("VEXARO_CRASH_TRIALS")) trials = std::atoi(env);
  std::uint64_t seed = std::random_device{}();
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--trials" && i + 1 < args.size())
      trials = std::atoi(args[++i].c_str());
    else if (args[i] == "--seed" && i + 1 < args.size())
      seed = std::stoull(args[++i]);
    else if (std::find(kKinds.begin(), kKinds.end(), args[i]) != kKinds.end())
      kinds.push_back(args[i]);
    else
      fail("unknown argument " + args[i]);
  }
  if (kinds.empty()) kinds = kKinds;
  if (trials <= 0) fail("the number of trials must be positive");

  char tmpl[] = "/tmp/vexaro-crash-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("cannot make a scratch directory");
  const fs::path root = tmpl;
  std::printf("seed %llu, %d trials per file, in %s\n", static_cast<unsigned long long>(seed), trials, tmpl);
  std::mt19937_64 random(seed);

  int faults = 0;
  for (const auto& kind : kinds) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = drive(kind, root, trials, random);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %s: %d trials, %zu faults, %zu temporary files left by kills, %lld ms\n", kind.c_str(),
                file_of(kind, fs::path()).string().c_str(), outcome.trials, outcome.faults.size(), outcome.leftovers,
                static_cast<long long>(ms));
    for (const auto& f : outcome.faults) std::printf("  %s\n", f.c_str());
    faults += static_cast<int>(outcome.faults.size());
    if (outcome.trials < trials && outcome.faults.empty()) ++faults;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::fflush(stdout);
  return faults == 0 ? 0 : 1;
}
