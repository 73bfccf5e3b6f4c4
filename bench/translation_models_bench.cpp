// Download + gunzip + verify + store of one model file from a loopback HTTPS model store,
// next to `curl | gzip -dc | sha256sum` fetching the same file from the same store.
//
//   build/bench/translation_models_bench [--mib 60] [--reps 5]
//
// Prints per-run times, the median and the best run, and a breakdown of the service's run
// into its steps. Judges nothing.
#include <httplib.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fakes/gzip.h"
#include "integration/fake_authority.h"
#include "translation_models/translation_models.h"

namespace tmod = vexaro::translation_models;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Bytes that compress about as well as quantised model weights do: a skewed distribution
// around a few common values, no long repeats.
Bytes model_bytes(std::size_t size) {
  Bytes out(size);
  // The fixed seed gives the same bytes, and so the same digest, on each start with the same size
  // and standard library.
  std::mt19937_64 rng(42);
  std::geometric_distribution<int> small(0.3);
  for (auto& b : out) {
    // The cap at 127 keeps both branches below within a byte: 128 + 127 is 255 and 127 - 127 is 0.
    // A draw of 2 gives 130 or 125, so values crowd around the middle and grow rarer away from it.
    const int v = std::min(small(rng), 127);
    b = static_cast<std::uint8_t>((rng() & 1) ? 128 + v : 127 - v);
  }
  return out;
}

Bytes gzip(const Bytes& data) { return vexaro::testing::gzip(data, Z_DEFAULT_COMPRESSION); }

struct Summary {
  double median, best;
};
// Takes its own copy, so sorting leaves the caller's run order alone. The list must not be empty;
// for 5 runs the median is index 2, for 4 it is the upper middle one, also index 2.
Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front()};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 60;
  int reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::stoi(argv[i + 1]);
  }

  vexaro::testing::TestPki pki;
  // The certificate names the store's public-looking host, not the loopback address, because the
  // clients below still ask for that host and only their connection is redirected.
  const auto tls = pki.server("store", "DNS:models.vexaro.test");
  const Bytes model = model_bytes(mib * 1024 * 1024);
  const Bytes packed = gzip(model);
  // The digest is of the decompressed bytes: the list carries it as uncompressedHash, and the curl
  // pipeline must arrive at it after gzip -dc.
  const std::string digest = tmod::to_hex_lower(tmod::sha256(model));
  const std::string packed_text(packed.begin(), packed.end());
  // The base URL joined with the file's path must give the route of the second handler below,
  // /bkt/models/en-de/model.gz.
  const std::string list = R"({"baseUrl":"https://models.vexaro.test/bkt/models","models":{"en-de":[{"files":{"model":{"path":"en-de/model.gz","uncompressedHash":")" +
                           digest + R"("}}}]}})";

  httplib::SSLServer server(tls.cert_file.c_str(), tls.key_file.c_str());
  server.Get("/bkt/db/models.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "application/json"); });
  // The handlers hold references to the list and the packed text, so both must live until the
  // listener is joined at the end.
  server.Get("/bkt/models/en-de/model.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(packed_text.data(), packed_text.size(), "application/octet-stream");
  });
  // Binding comes before the thread starts, so the port is already known for the settings and the
  // curl command.
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until the server is stopped, so it gets a thread of its own; the loop
  // after it keeps the first request from arriving before the server runs.
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The process id keeps two benchmarks running at once from emptying each other's cache.
  const auto scratch = std::filesystem::temp_directory_path() / ("vexaro-tm-bench-" + std::to_string(::getpid()));
  tmod::ServiceSettings settings;
  settings.store = tmod::StoreLocation{"models.vexaro.test", "bkt"};
  settings.http.ca_file = pki.ca_file();
  // Host and port asked for, then host and port to connect to, in the form of curl's --connect-to.
  settings.http.connect_to = {"models.vexaro.test:443:127.0.0.1:" + std::to_string(port)};
  settings.cache_root = [&] { return std::optional<std::filesystem::path>(scratch); };
  settings.now = [] { return std::filesystem::file_time_type::clock::now(); };

  std::printf("model: %zu MiB decompressed, %.1f MiB gzip (level 6); %d runs each, first run of each unmeasured\n", mib,
              packed.size() / 1048576.0, reps);

  // The service: a new service (new client, new connection) and an empty cache each run.
  std::vector<double> service_ms, download_ms, gunzip_ms, sha_ms, store_ms;
  // Round -1 is the warm-up: 5 repetitions make 6 rounds, of which rounds 0 to 4 are kept.
  for (int r = -1; r < reps; ++r) {
    // Clears the model stored by the round before, along with the "again" file, so the service
    // can't answer from disk.
    std::filesystem::remove_all(scratch);
    tmod::TranslationModels service(settings);
    const auto t0 = Clock::now();
    auto bytes = service.translation_model("en", "de", "model");
    const double ms = ms_since(t0);
    if (!bytes || bytes->size() != model.size()) {
      std::fprintf(stderr, "the service failed: %s\n", bytes ? "wrong size" : bytes.error().c_str());
      return 1;
    }
    if (r >= 0) service_ms.push_back(ms);

    // The same steps one by one, on the connection the run left open.
    auto t = Clock::now();
    // The list is not fetched again here, and this connection is already open, so the four steps
    // need not add up to the service's time.
    auto response = service.client().get(
        "https://models.vexaro.test/bkt/models/en-de/model.gz", tmod::MAX_MODEL_DOWNLOAD_BYTES,
        [](long, const std::string&) { return true; });
    const double d = ms_since(t);
    t = Clock::now();
    auto unpacked = tmod::gunzip_model(response->body);
    const double g = ms_since(t);
    t = Clock::now();
    const bool match = tmod::to_hex_lower(tmod::sha256(*unpacked)) == digest;
    const double s = ms_since(t);
    t = Clock::now();
    // A name of its own, so this second store doesn't replace a file the service wrote.
    const auto target = scratch / "again";
    (void)tmod::write_durably(target, tmod::with_partial_extension(target), *unpacked);
    const double w = ms_since(t);
    if (!match) return 1;
    if (r >= 0) {
      download_ms.push_back(d);
      gunzip_ms.push_back(g);
      sha_ms.push_back(s);
      store_ms.push_back(w);
      std::printf("  service run %d: %8.1f ms   (download %.1f, gunzip %.1f, sha256 %.1f, store %.1f)\n", r + 1, ms, d,
                  g, s, w);
    }
  }

  // curl | gzip -dc | sha256sum, with a new curl process (and connection) each run.
  const std::string command = "curl -sS --fail --cacert '" + pki.ca_file() + "' --connect-to models.vexaro.test:443:127.0.0.1:" +
                              std::to_string(port) + " https://models.vexaro.test/bkt/models/en-de/model.gz | gzip -dc | sha256sum";
  std::vector<double> pipe_ms;
  for (int r = -1; r < reps; ++r) {
    const auto t0 = Clock::now();
    // The clock starts before popen, so the shell and the three processes it starts are part of
    // the time, unlike in the service's runs.
    std::FILE* p = ::popen(command.c_str(), "r");
    char out[128] = {0};
    // Reads until sha256sum closes its output; the byte held back leaves the zero-filled buffer
    // terminated for the error message.
    const std::size_t n = std::fread(out, 1, sizeof out - 1, p);
    ::pclose(p);
    const double ms = ms_since(t0);
    // sha256sum prints 64 hex digits and then a file name, so only the first 64 characters are
    // compared. A failed download shows up here too, as the digest of other bytes.
    if (n < 64 || std::string(out, 64) != digest) {
      std::fprintf(stderr, "the pipeline gave another digest: %s\n", out);
      return 1;
    }
    if (r >= 0) {
      pipe_ms.push_back(ms);
      std::printf("  pipeline run %d: %7.1f ms\n", r + 1, ms);
    }
  }

  // The same file from disk, without the network: gzip -dc | sha256sum alone.
  std::filesystem::create_directories(scratch);
  // The same compressed bytes the server hands out, so this pipeline differs from the curl one
  // only in where its input comes from.
  const auto local = scratch / "model.gz";
  {
    std::FILE* f = std::fopen(local.c_str(), "wb");
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
  }
  std::vector<double> local_ms;
  for (int r = -1; r < reps; ++r) {
    const auto t0 = Clock::now();
    // The output is read but not compared; reading to its end makes the timing cover the whole
    // hash.
    std::FILE* p = ::popen(("gzip -dc < '" + local.string() + "' | sha256sum").c_str(), "r");
    char out[128] = {0};
    (void)std::fread(out, 1, sizeof out - 1, p);
    ::pclose(p);
    if (r >= 0) local_ms.push_back(ms_since(t0));
  }

  // Each line's rate, the download's included, is counted over the decompressed size: 60 MiB in
  // 500 ms is 120 MiB/s, however few compressed bytes crossed the connection.
  const double mb = static_cast<double>(model.size()) / 1048576.0;
  auto line = [&](const char* name, const std::vector<double>& v) {
    const auto s = summarize(v);
    std::printf("%-46s median %8.1f ms (%6.0f MiB/s)   best %8.1f ms (%6.0f MiB/s)\n", name, s.median,
                mb / (s.median / 1000), s.best, mb / (s.best / 1000));
  };
  std::printf("\nthroughput in MiB of decompressed model per second\n");
  line("service: list + download + gunzip + sha256 + store", service_ms);
  line("curl | gzip -dc | sha256sum", pipe_ms);
  line("gzip -dc < file | sha256sum (no network)", local_ms);
  line("  step: download (kept connection)", download_ms);
  line("  step: gunzip (zlib, CRC and length checked)", gunzip_ms);
  line("  step: sha256 (OpenSSL)", sha_ms);
  line("  step: store (write, fsync, rename, fsync dir)", store_ms);

  // Stopping comes first: it makes listen_after_bind return, and without that the join would wait
  // forever.
  server.stop();
  listener.join();
  std::filesystem::remove_all(scratch);
  return 0;
}
