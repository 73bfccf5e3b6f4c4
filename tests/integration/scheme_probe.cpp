// The framework's custom-scheme serving in the real engine: a WebKitGTK webview loads a
// page from a test scheme served through register_custom_scheme, and the page fetches
// streamed bodies from it.
//   scheme_probe
// prints {"page": <what the page saw>, "native": <what the handler and sources saw>} once
// the page is done, or exits 1 after 60 seconds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/schemes.h"
#include "framework/json.h"
#include "probe_report.h"

namespace {

using namespace vexaro;

// Loads a page from a custom scheme in an offscreen webview and prints the page's findings beside
// those of the native side. serve picks a response by path and, for the streamed ones, hands back
// a PatternSource that makes its bytes on demand. The handler and the sources note their threads
// and read sizes in the shared `observed`, under its mutex. main registers the scheme before
// loading the page; ProbeReport then runs the main loop until the page is done and passes its JSON
// to print_report.
constexpr const char* kScheme = "vexaro-stream-test";
// 8,388,611 bytes: an odd size is no multiple of an even chunk size, so such chunks leave a short
// one at the end.
constexpr std::size_t kBigSize = (std::size_t{8} << 20) + 3;
constexpr std::size_t kUnknownSize = std::size_t{5} << 20;

// The first term alone repeats every 256 bytes; the second adds one every 2048 bytes, so that a
// lost or repeated block changes the content. Byte 1 is 31, and byte 2048 is 1 where the first
// term alone would give 0.
unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>((i * 31 + (i >> 11)) & 0xff); }

// What the handler and the sources saw, from whichever thread they ran on.
struct Observed {
  std::mutex mutex;
  // Set by main before the scheme is registered; the comparisons with it depend on that.
  std::thread::id main_thread;
  bool handler_on_main = false;
  bool read_on_main = false;
  std::size_t largest_ask = 0;
  std::size_t reads = 0;
  std::string range_seen;

  // Records the size asked for, not the size delivered, and counts reads that fail or find the end
  // too. The flag is only ever switched on, so one read on the main thread is enough to show.
  void read(std::size_t asked) {
    std::lock_guard lock(mutex);
    read_on_main |= std::this_thread::get_id() == main_thread;
    largest_ask = std::max(largest_ask, asked);
    ++reads;
  }
};
Observed observed;

// The pattern from `offset`, `size` bytes long; fails after `fail_after` bytes when set.
class PatternSource : public fw::BodySource {
 public:
  // `size` counts from `offset`: 10 and 10 give bytes 10 to 19.
  PatternSource(std::size_t offset, std::size_t size, bool advertise, std::optional<std::size_t> fail_after = {})
      : next_(offset), end_(offset + size), size_(size), advertise_(advertise), fail_after_(fail_after) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    observed.read(max);
    // Checked between reads only, so a read that crosses the mark is still delivered whole and the
    // next one fails.
    if (fail_after_ && sent_ >= *fail_after_) return make_error("the source broke off");
    // At the end this is 0, and a read of 0 bytes reports the end of the body.
    const std::size_t n = std::min(max, end_ - next_);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(pattern_byte(next_ + i));
    next_ += n;
    sent_ += n;
    return n;
  }
  // Without `advertise` the size stays unknown to the caller although the source knows it, which
  // is the case /unknown covers.
  std::optional<std::uint64_t> length() const override {
    return advertise_ ? std::optional<std::uint64_t>(size_) : std::nullopt;
  }

 private:
  std::size_t next_, end_, size_;
  bool advertise_;
  std::optional<std::size_t> fail_after_;
  std::size_t sent_ = 0;
};

// The page fetches one path after another and hashes each body with 32-bit FNV-1a. /broken has its
// own try, so its failure does not keep /missing from running. `done` is set after errors too, and
// the result is published in one assignment at the end, so a poll never sees half of it.
const char* kPage = R"(<!doctype html><meta charset=utf-8><title>stream</title><script>
const fnv = (bytes) => { let h = 0x811c9dc5; for (let i = 0; i < bytes.length; i++) { h ^= bytes[i]; h = Math.imul(h, 0x01000193) >>> 0; } return h; };
const body = async (path, init) => {
  const r = await fetch(path, init);
  const bytes = new Uint8Array(await r.arrayBuffer());
  return { status: r.status, statusText: r.statusText, type: r.headers.get('content-type'),
           length: r.headers.get('content-length'), range: r.headers.get('content-range'),
           seen: r.headers.get('x-range-seen'), size: bytes.length, fnv: fnv(bytes), head: Array.from(bytes.slice(0, 4)) };
};
(async () => {
  const probe = {};
  try {
    probe.big = await body('/big');
    probe.unknown = await body('/unknown');
    probe.partial = await body('/partial', { headers: { Range: 'bytes=10-19' } });
    try { probe.broken = await body('/broken'); } catch (e) { probe.broken = 'failed'; }
    probe.missing = await body('/missing');
  } catch (e) {
    probe.error = String(e);
  }
  probe.done = true;
  window.__probe = probe;
})();
</script>)";

fw::SchemeResponse serve(fw::App&, const fw::SchemeRequest& request) {
  {
    std::lock_guard lock(observed.mutex);
    observed.handler_on_main |= std::this_thread::get_id() == observed.main_thread;
  }
  const std::string prefix = std::string(kScheme) + "://host";
  const std::string path = request.uri.substr(0, prefix.size()) == prefix ? request.uri.substr(prefix.size()) : "";
  if (path == "/") return {200, "text/html", kPage, {}, nullptr};
  // Each request needs a source of its own, because a source remembers its position.
  if (path == "/big") return {200, "application/octet-stream", "", {}, std::make_shared<PatternSource>(0, kBigSize, true)};
  if (path == "/unknown")
    return {200, "application/octet-stream", "", {}, std::make_shared<PatternSource>(0, kUnknownSize, false)};
  if (path == "/partial") {
    std::string range;
    // Header names are compared without regard to case; if the header is repeated, the last value
    // counts.
    for (const auto& [name, value] : request.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Range") == 0) range = value;
    // The range is not evaluated: the answer is fixed, and the received header goes back in
    // X-Range-Seen so that the page can tell whether it arrived. The body starts with 54, 85, 116,
    // 147, the pattern at offsets 10 to 13.
    return {206, "application/octet-stream", "", {{"Content-Range", "bytes 10-19/100"}, {"X-Range-Seen", range}},
            std::make_shared<PatternSource>(10, 10, true)};
  }
  // Announces 4 MiB but fails once 1 MiB or more has been sent, so the page should see a broken
  // body and not a short one.
  if (path == "/broken")
    return {200, "application/octet-stream", "", {},
            std::make_shared<PatternSource>(0, std::size_t{4} << 20, true, std::size_t{1} << 20)};
  return {404, "text/plain", "not found", {}, nullptr};
}

// What the program saw of the page's requests, next to the page's own report.
void print_report(const std::string& report) {
  json native;
  {
    // Held while the values are copied, since sources may be read on other threads.
    std::lock_guard lock(observed.mutex);
    native = json{{"handlerOnMain", observed.handler_on_main},
                  {"readOnMain", observed.read_on_main},
                  {"largestAsk", observed.largest_ask},
                  {"reads", observed.reads},
                  {"chunkSize", fw::kBodyChunkSize}};
  }
  // `report` is already JSON text and goes in as it is; parsing it again is not needed.
  std::printf("{\"page\":%s,\"native\":%s}\n", report.c_str(), native.dump().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  observed.main_thread = std::this_thread::get_id();
  fw::gtk::GtkPlatform platform;
  const fw::AccessPolicy policy;
  fw::App app(platform, {}, policy);
  platform.attach(&app);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  platform.set_web_context(context);
  fw::gtk::register_custom_scheme(context, platform, fw::CustomScheme{kScheme, serve});

  // The context can only be given to a webview at construction, and it must be the one that knows
  // the scheme.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, (std::string(kScheme) + "://host/").c_str());
  // Created after the load has begun, which loses nothing: the page keeps its result in
  // window.__probe until a poll finds it.
  vexaro::testing::ProbeReport probe(view, "scheme_probe", print_report);
  const bool reported = probe.run();
  platform.end_main_loop();
  gtk_widget_destroy(window);
  g_object_unref(context);
  return reported ? 0 : 1;
}
