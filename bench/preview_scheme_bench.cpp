// Throughput of the preview scheme's server for a large previewed file read in byte
// ranges, as a player reading a big splat or video asks for it, next to `cat` of the same
// file from the page cache; with the resident memory of this process during the run.
//
//   build/bench/preview_scheme_bench [--mib 1024] [--range-mib 8] [--reps 3] [--dir DIR]
//
// The server's part only: each range is answered by serve_preview_request and its body
// drained through read_body_chunk, the reads WebKit's body stream makes. Judges nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preview/previewable.h"
#include "preview/server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// VmRSS or VmHWM of this process, in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The callers pass the colon with the field name, so the prefix match can't hit a longer name.
  // strtod skips the blanks after it and stops at the unit; the kernel counts in kB, so 204800
  // becomes 200.0 MiB.
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
  return 0;
}

// A file of the right length is taken as it is, without comparing its contents. The existence test
// comes first because file_size throws on a missing path.
void make_file(const fs::path& path, std::size_t mib) {
  if (fs::exists(path) && fs::file_size(path) == mib * 1024 * 1024) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1024 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (std::size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The time includes starting the shell and cat. A failed command is only reported on stderr, and
// its time is still returned.
double run_cat(const fs::path& path) {
  const auto start = Clock::now();
  const std::string command = "cat '" + path.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
  return seconds_since(start);
}

struct SchemeRun {
  double seconds;
  std::uint64_t bytes;
  double peak_rss_mib;
};

// Asks for the whole file range by range, one request at a time. The range is the loop's step, so
// it must be above 0.
SchemeRun run_scheme(vexaro::preview::PreviewState& previews, std::uint64_t size, std::uint64_t range) {
  std::vector<char> buffer(vexaro::fw::kBodyChunkSize);
  double peak = 0;
  std::uint64_t total = 0;
  const auto start = Clock::now();
  for (std::uint64_t from = 0; from < size; from += range) {
    // Byte ranges include their last byte, hence the - 1, and the last range is cut at the file's
    // end: 20 MiB in ranges of 8 MiB gives 0-8388607, 8388608-16777215 and 16777216-20971519.
    const std::uint64_t to = std::min(size, from + range) - 1;
    auto response = vexaro::preview::serve_preview_request(
        previews, {"tab-1", "/__previewed__/big.bin", "bytes=" + std::to_string(from) + "-" + std::to_string(to)});
    // A 200 with the whole file would make the timing meaningless, so anything but a partial
    // answer with a body ends the program.
    if (response.status != 206 || !response.source) {
      std::fprintf(stderr, "unexpected status %d\n", response.status);
      std::exit(1);
    }
    for (;;) {
      auto n = vexaro::fw::read_body_chunk(*response.source, buffer.data(), buffer.size());
      if (!n) {
        std::fprintf(stderr, "read failed: %s\n", n.error().c_str());
        std::exit(1);
      }
      // An empty read marks the end of this range's body, not a failure; failures were handled
      // above.
      if (*n == 0) break;
      total += *n;
    }
    // Sampled once per range while the response is still alive. The read of /proc lies inside the
    // timed span, so small ranges pay for it more often.
    peak = std::max(peak, status_mib("VmRSS:"));
  }
  return {seconds_since(start), total, peak};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  std::size_t range_mib = 8;
  int reps = 3;
  fs::path dir = fs::temp_directory_path();
  // Flags are taken in pairs: an unknown one is skipped with its value, and a last flag without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") mib = std::stoul(argv[i + 1]);
    else if (flag == "--range-mib") range_mib = std::stoul(argv[i + 1]);
    else if (flag == "--reps") reps = std::stoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
  }
  const fs::path file = dir / "vexaro-preview-bench-big.bin";
  make_file(file, mib);
  vexaro::preview::PreviewState previews;
  // The tab name and the file name must agree with the request built in run_scheme.
  previews.register_previewed_file("tab-1", file);
  const std::uint64_t size = fs::file_size(file);
  std::printf("file: %s, %zu MiB, ranges of %zu MiB\n", file.c_str(), mib, range_mib);
  std::printf("resident memory before: %.1f MiB\n", status_mib("VmRSS:"));

  run_cat(file);  // into the page cache
  std::vector<double> cat_times, scheme_times;
  double peak = 0;
  for (int r = 0; r < reps; ++r) {
    const double cat = run_cat(file);
    const auto scheme = run_scheme(previews, size, range_mib * 1024 * 1024);
    // A short run is reported but still enters the medians.
    if (scheme.bytes != size) std::fprintf(stderr, "read %llu of %llu bytes\n", (unsigned long long)scheme.bytes, (unsigned long long)size);
    cat_times.push_back(cat);
    scheme_times.push_back(scheme.seconds);
    peak = std::max(peak, scheme.peak_rss_mib);
    std::printf("run %d: cat %.3f s (%.0f MiB/s), scheme %.3f s (%.0f MiB/s), resident during %.1f MiB\n", r + 1, cat,
                mib / cat, scheme.seconds, mib / scheme.seconds, scheme.peak_rss_mib);
  }
  std::sort(cat_times.begin(), cat_times.end());
  std::sort(scheme_times.begin(), scheme_times.end());
  // With an even count this is the upper of the two middle values: index 2 of 4. At least one run
  // is needed.
  const double cat_median = cat_times[cat_times.size() / 2];
  const double scheme_median = scheme_times[scheme_times.size() / 2];
  // Both read the same bytes, so the ratio of speeds is the inverse ratio of times: 0.5 s for cat
  // against 1.0 s for the scheme prints 0.50.
  std::printf("median: cat %.0f MiB/s, scheme %.0f MiB/s (%.2f of cat)\n", mib / cat_median, mib / scheme_median,
              cat_median / scheme_median);
  // VmHWM is the kernel's high-water mark for the whole process, so it also catches peaks between
  // the samples taken after each range.
  std::printf("resident memory: highest during the ranges %.1f MiB, process peak %.1f MiB\n", peak, status_mib("VmHWM:"));
  fs::remove(file);
  return 0;
}
