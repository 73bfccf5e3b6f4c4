/*
 * Follows the previewer's URL scheme from text to bytes: first the plain functions that turn a URL
 * into a file with its content type, and a file into a URL or a script, then SchemeHandler with
 * its reading thread. In the handler tests start() takes a request, the answer is posted to
 * FakeMain from the other thread, and run_after() runs it on the test's own thread, which fills
 * `delivered`. Those tests therefore call run_after() before they look at any answer. What the
 * handler logs lands in a shared RecordingLog, which is checked beside the answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>

#include "quicklook/preview_controller.h"
#include "quicklook/scheme_handler.h"
#include "quicklook/tests/test_support.h"
#include "support/gobject_ptr.h"

namespace vexaro::quicklook {
namespace {

using testing::RecordingLog;
using testing::ScratchDir;

// A bundle with a sibling directory whose name begins with the bundle's, and a secret
// next to both.
class Bundle {
 public:
  // The names `%41.txt` and `A.txt` exist side by side so that a lookup shows how often the URL
  // was decoded: one pass over `%2541.txt` would find the first, two passes find the second.
  Bundle() {
    scratch.write("x/player/index.html", "<!doctype html><title>player</title>");
    scratch.write("x/player/app.js", "1");
    scratch.write("x/player/Index.HTML", "2");
    scratch.write("x/player/assets/sound.webm", "3");
    scratch.write("x/player/assets/clip.mp4", "4");
    scratch.write("x/player/assets/scene.GLB", "5");
    scratch.write("x/player/assets/noext", "6");
    scratch.write("x/player/a b#c.txt", "7");
    scratch.write("x/player/%41.txt", "8");
    scratch.write("x/player/A.txt", "9");
    scratch.write("x/player2/x", "sibling");
    scratch.write("x/secret.txt", "secret");
    previewed = scratch.write("files/scan.ply", "ply");
    root = scratch / "x/player";
  }
  ScratchDir scratch;
  // Has no slash at its end, which makes it a textual prefix of the sibling `x/player2` as well. A
  // containment check has to include the slash after the root to keep that sibling out.
  std::string root;
  std::string previewed;
};

TEST(Resolve, Table) {
  Bundle b;
  const std::string html = "text/html; charset=utf-8";
  const std::string octet = "application/octet-stream";
  // An empty `expected` means that resolve() must refuse the URL. Expected files are relative to
  // the scratch directory rather than to the bundle, so that a row can also name the previewed
  // file, which lies outside the bundle.
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, std::string>> expected;  // file in the scratch directory, Content-Type
  };
  // Names the full optional type once; without it a row's braces would have to spell out the pair
  // and the optional around it.
  const auto in = [&](const char* relative, const std::string& type) {
    return std::optional<std::pair<std::string, std::string>>({relative, type});
  };
  // Example of an encoded escape: `/%252e%252e/secret.txt` becomes `/%2e%2e/secret.txt` after one
  // decoding and `/../secret.txt` after the second, which lies beside the bundle and is refused.
  // `/%25zz` becomes `/%zz`; the second decoding fails, the path stays as it is, and the row is
  // empty because the bundle has no such file.
  const std::vector<Case> cases = {
      // The root forms.
      {"vexaro-quicklook://preview/", in("x/player/index.html", html)},
      {"vexaro-quicklook://preview", in("x/player/index.html", html)},
      {"vexaro-quicklook://preview/?v=1", in("x/player/index.html", html)},
      {"vexaro-quicklook://preview//", std::nullopt},  // the bundle directory itself
      {"vexaro-quicklook://preview/assets/", std::nullopt},
      {"vexaro-quicklook://preview/assets", std::nullopt},
      // The host is not looked at.
      {"vexaro-quicklook://elsewhere/app.js", in("x/player/app.js", "text/javascript; charset=utf-8")},
      // Leaving the bundle, plainly or encoded, once or twice.
      {"vexaro-quicklook://preview/../secret.txt", std::nullopt},
      {"vexaro-quicklook://preview/%2e%2e/secret.txt", std::nullopt},
      {"vexaro-quicklook://preview/%252e%252e/secret.txt", std::nullopt},
      {"vexaro-quicklook://preview/assets/..%2F..%2Fsecret.txt", std::nullopt},
      {"vexaro-quicklook://preview/../player2/x", std::nullopt},
      // Dots that stay inside are fine.
      {"vexaro-quicklook://preview/assets/../app.js", in("x/player/app.js", "text/javascript; charset=utf-8")},
      {"vexaro-quicklook://preview/./assets/./sound.webm", in("x/player/assets/sound.webm", "video/webm")},
      // Missing and odd names.
      {"vexaro-quicklook://preview/missing.js", std::nullopt},
      {"vexaro-quicklook://preview/index.html%00.png", std::nullopt},
      {"vexaro-quicklook://preview/index.html%2500.png", std::nullopt},
      // Decoded twice: "%2541" is "%41" and then "A".
      {"vexaro-quicklook://preview/%2541.txt", in("x/player/A.txt", "text/plain; charset=utf-8")},
      {"vexaro-quicklook://preview/a%20b%23c.txt", in("x/player/a b#c.txt", "text/plain; charset=utf-8")},
      // A broken second escape leaves the once-decoded path.
      {"vexaro-quicklook://preview/%25zz", std::nullopt},
      // Content types, from the table the launcher serves the same bundle with.
      {"vexaro-quicklook://preview/Index.HTML", in("x/player/Index.HTML", html)},
      {"vexaro-quicklook://preview/assets/clip.mp4", in("x/player/assets/clip.mp4", "video/mp4")},
      {"vexaro-quicklook://preview/assets/scene.GLB", in("x/player/assets/scene.GLB", "model/gltf-binary")},
      {"vexaro-quicklook://preview/assets/noext", in("x/player/assets/noext", octet)},
      // The previewed file, under any name, always as octet-stream.
      {"vexaro-quicklook://preview/__previewed__/scan.ply", in("files/scan.ply", octet)},
      {"vexaro-quicklook://preview/__previewed__/whatever.bin", in("files/scan.ply", octet)},
      {"vexaro-quicklook://preview/__previewed__/", in("files/scan.ply", octet)},
      {"vexaro-quicklook://preview/__previewed__", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the URL to every failure message below, since the assertions themselves do not say
    // which row they belong to.
    SCOPED_TRACE(c.url);
    const auto resolved = resolve(c.url, b.root, b.previewed);
    // Both sides must agree before either is dereferenced. An ASSERT leaves the whole test, so the
    // rows after a mismatch are not tried.
    ASSERT_EQ(resolved.has_value(), c.expected.has_value()) << (resolved ? resolved->path : "");
    if (!resolved) continue;
    // Compared as exact text: the path has to come back below the root as it was passed in, with
    // the `.` and `..` segments already gone.
    EXPECT_EQ(resolved->path, b.scratch / c.expected->first);
    EXPECT_EQ(resolved->mime_type, c.expected->second);
  }
}

// The `..` cancels `player`, the next segment puts it back and the final `.` drops out, so the
// dotted root standardizes to b.root. The caller does this step; resolve() is handed the finished
// root.
TEST(Resolve, TheBundleRootIsMatchedAsTextAfterStandardizing) {
  Bundle b;
  // A root given with dots works as its standardized form.
  const auto resolved = resolve("vexaro-quicklook://preview/app.js", standardize_path(b.root + "/../player/."), "");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path, b.root + "/app.js");
}

// Only the last path component goes into the URL. Escaping works on bytes with uppercase hex, so
// the two bytes C3 A9 become `%C3%A9`. `%` must become `%25` or it would be read as an escape, and
// `?` and `#` would otherwise start the query or fragment and cut the name short.
TEST(PreviewedFileUrl, EncodesWhatAPathCannotHold) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/scan.ply", "vexaro-quicklook://preview/__previewed__/scan.ply"},
      {"/tmp/a b#c.glb", "vexaro-quicklook://preview/__previewed__/a%20b%23c.glb"},
      {"/tmp/~x-y_z.1.ply", "vexaro-quicklook://preview/__previewed__/~x-y_z.1.ply"},
      {"/tmp/50%?.spz", "vexaro-quicklook://preview/__previewed__/50%25%3F.spz"},
      {"/tmp/caf\xC3\xA9.sog", "vexaro-quicklook://preview/__previewed__/caf%C3%A9.sog"},
      {"/tmp/(1)+@a.ksplat", "vexaro-quicklook://preview/__previewed__/(1)+@a.ksplat"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(previewed_file_url(path), url) << path;
}

TEST(UrlPieces, PathAndDecoding) {
  EXPECT_EQ(url_path("vexaro-quicklook://preview/a/b?x#y"), "/a/b");
  EXPECT_EQ(url_path("vexaro-quicklook://preview"), "");
  EXPECT_EQ(url_path("vexaro-quicklook://preview?x"), "");
  // With no `//` after the scheme there is no host to skip, and the path starts right after the
  // colon.
  EXPECT_EQ(url_path("vexaro-quicklook:/direct"), "/direct");
  EXPECT_EQ(remove_percent_encoding("a%20b%2Fc"), std::optional<std::string>("a b/c"));
  // One bad escape fails the whole text instead of being left in place. The caller can then tell
  // failure from success and fall back to what it had.
  EXPECT_EQ(remove_percent_encoding("%zz"), std::nullopt);
  EXPECT_EQ(remove_percent_encoding("%4"), std::nullopt);
  EXPECT_EQ(remove_percent_encoding("%ff"), std::nullopt) << "not UTF-8";
  // Decoding lets a NUL byte through, so refusing names that hold one is a matter for path
  // resolution. The expected string is built with a length because a literal would end at the NUL.
  EXPECT_EQ(remove_percent_encoding("%00"), std::optional<std::string>(std::string(1, '\0')));
  EXPECT_EQ(decoded_request_path("vexaro-quicklook://preview/%252e"), "/.");
}

// The document-start script that describes the file, byte for byte.
TEST(PreviewInfoScript, GoldenText) {
  // The fixed script with the description as JSON in ASCII, whatever the file's name.
  struct Case {
    const char* path;
    std::uint64_t size;
    const char* script;
  };
  const Case cases[] = {
      {"/tmp/My Scan.ply", 1234,
       R"((function(){const __VEXARO_PREVIEW_FILE__={"fileName":"My Scan.ply","filePath":"/tmp/My Scan.ply",)"
       R"("fileSize":1234};const __VEXARO_PREVIEW_FILE_URL__=)"
       R"("vexaro-quicklook://preview/__previewed__/My%20Scan.ply";S)"
       "\n})();"},
      {"/d/a\"b\\c\n\xC3\xA9<script>\xE2\x80\xA8.glb", 0,
       R"((function(){const __VEXARO_PREVIEW_FILE__={"fileName":"a\"b\\c\n\u00e9<script>\u2028.glb",)"
       R"("filePath":"/d/a\"b\\c\n\u00e9<script>\u2028.glb","fileSize":0};const __VEXARO_PREVIEW_FILE_URL__=)"
       R"("vexaro-quicklook://preview/__previewed__/a%22b%5Cc%0A%C3%A9%3Cscript%3E%E2%80%A8.glb";S)"
       "\n})();"},
      // A path that is not UTF-8 cannot be described.
      {"/d/\xFF.splat", 5,
       "(function(){const __VEXARO_PREVIEW_FILE__=null;const __VEXARO_PREVIEW_FILE_URL__=null;S\n})();"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_info_script("S", c.path, c.size), c.script) << c.path;
}

// Zero is also the size of an empty file, so a caller cannot tell an empty file from a missing one
// by this value.
TEST(PreviewInfoScript, SizeOfAFileThatCannotBeReadIsZero) {
  ScratchDir scratch;
  EXPECT_EQ(file_size_or_zero(scratch.write("a.glb", "12345")), 5u);
  EXPECT_EQ(file_size_or_zero(scratch / "gone.glb"), 0u);
}

// --- The handler's threads and live requests --------------------------------------------

// The main thread, faked: work posted from the reading thread waits here until the test
// runs it.
class FakeMain {
 public:
  // Called on the reading thread while the test may be waiting in run_after(). The wake-up makes
  // that wait count the queue again.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    posted_.notify_all();
  }
  // Waits until `count` jobs have been posted in all, then runs those waiting.
  void run_after(std::size_t count) {
    std::unique_lock lock(mutex_);
    // `count` covers the whole life of this object, not one call: after run_after(1), waiting for
    // two more jobs takes run_after(3). The time limit turns a hang into a failure. The ASSERT
    // only leaves this function, so the test carries on and its own check of `delivered` has to
    // stop it.
    ASSERT_TRUE(posted_.wait_for(lock, std::chrono::seconds(10), [&] { return total_ + queue_.size() >= count; }))
        << "the reading thread posted nothing";
    auto jobs = std::move(queue_);
    // A moved-from deque has an unspecified content, so it is emptied explicitly before it is used
    // again.
    queue_.clear();
    total_ += jobs.size();
    // The jobs run without the lock. A job that posts another one would otherwise deadlock on
    // mutex_; this way the new job waits for the next call.
    lock.unlock();
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  // Jobs taken out of the queue by earlier calls.
  std::size_t total_ = 0;
};

// Keeps a copy of the answer, because the callback only lends a reference and the tests read the
// body after it has returned.
struct Delivered {
  SchemeHandler::TaskId id;
  SchemeAnswer answer;
};

class SchemeHandlerTest : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture, so a handler must be gone before the fixture is; the tests
  // hold it in a local variable. FakeMain locks for its callers, but `delivered` has no lock and
  // relies on being filled only by jobs that run_after() runs.
  std::unique_ptr<SchemeHandler> make_handler() {
    return std::make_unique<SchemeHandler>(
        bundle.root, bundle.previewed, log, [this](std::function<void()> fn) { main->post(std::move(fn)); },
        [this](SchemeHandler::TaskId id, const SchemeAnswer& answer) { delivered.push_back({id, answer}); });
  }
  // The body as WebKit reads it: the whole stream, or the stream's error.
  std::string body(const SchemeAnswer& answer) {
    const auto stream = GObjectPtr<GInputStream>::adopt(file_body_stream_new(answer.file, log));
    // One byte more than announced. With a buffer of exactly `length` the read would stop when
    // full, and a stream that gives too much would look correct.
    std::string out(answer.file->length + 1, '\0');
    gsize read = 0;
    GError* error = nullptr;
    if (!g_input_stream_read_all(stream.get(), out.data(), out.size(), &read, nullptr, &error)) {
      // The message belongs to the GError, so it is copied before the error is freed.
      std::string failure = "error: " + std::string(error->message);
      g_error_free(error);
      return failure;
    }
    out.resize(read);
    return out;
  }
  Bundle bundle;
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<FakeMain> main = std::make_shared<FakeMain>();
  std::vector<Delivered> delivered;
};

TEST_F(SchemeHandlerTest, AnswersInArrivalOrderWithTraces) {
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/");
  handler->start(2, "vexaro-quicklook://preview/missing.js");
  handler->start(3, "vexaro-quicklook://preview/__previewed__/scan.ply");
  // The three requests are in flight together, so the checks below also hold the handler to the
  // order of its start() calls.
  main->run_after(3);
  ASSERT_EQ(delivered.size(), 3u);

  EXPECT_EQ(delivered[0].id, 1u);
  EXPECT_EQ(delivered[0].answer.kind, SchemeAnswer::Kind::File);
  EXPECT_EQ(delivered[0].answer.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(body(delivered[0].answer), "<!doctype html><title>player</title>");
  EXPECT_EQ(delivered[1].id, 2u);
  EXPECT_EQ(delivered[1].answer.kind, SchemeAnswer::Kind::NotFound);
  EXPECT_EQ(delivered[2].answer.content_type, "application/octet-stream");
  EXPECT_EQ(body(delivered[2].answer), "ply");

  // Traces show the path as requested, not the file found: the first line says `/` although
  // index.html was sent. Its 36 bytes are 15 for the doctype, 7 and 8 for the title tags and 6 for
  // `player`.
  EXPECT_EQ(log->traces(), (std::vector<std::string>{
                               "200 / (36 bytes, text/html; charset=utf-8)",
                               "404 /missing.js",
                               "200 /__previewed__/scan.ply (3 bytes, application/octet-stream)",
                           }));
}

// Opening a FIFO for reading normally waits for a writer, and run_after() would then time out. The
// page sees the same NotFound as for a missing name, but the trace differs: `Unreadable:` with the
// full path instead of `404`.
TEST_F(SchemeHandlerTest, AFileThatCannotBeReadIsNotFound) {
  // A FIFO must neither block the reading thread nor be served.
  ASSERT_EQ(::mkfifo((bundle.scratch / "x/player/pipe.js").c_str(), 0600), 0);
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/pipe.js");
  main->run_after(1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].answer.kind, SchemeAnswer::Kind::NotFound);
  EXPECT_EQ(log->traces(), std::vector<std::string>{"Unreadable: " + bundle.root + "/pipe.js"});
}

TEST_F(SchemeHandlerTest, AFileThatShrinksWhileItIsReadFailsItsAnswer) {
  // Larger than one piece, so the first read leaves the rest to the next.
  const std::string content(3 * 64 * 1024, 'x');
  // Overwrites the small file at bundle.previewed, so the fixture's own URL leads to the large
  // one.
  const std::string path = bundle.scratch.write("files/scan.ply", content);
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/__previewed__/scan.ply");
  main->run_after(1);
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(delivered[0].answer.kind, SchemeAnswer::Kind::File);
  // The length is fixed when the request is answered: 3 * 65536 = 196608 bytes. Everything read
  // later is measured against it.
  EXPECT_EQ(delivered[0].answer.file->length, content.size());

  const auto stream = GObjectPtr<GInputStream>::adopt(file_body_stream_new(delivered[0].answer.file, log));
  std::string piece(content.size(), '\0');
  const gssize first = g_input_stream_read(stream.get(), piece.data(), piece.size(), nullptr, nullptr);
  EXPECT_EQ(first, 64 * 1024) << "read in bounded pieces";
  // The stream stands at byte 65536 and the file now ends at 1000, so the next read meets the end
  // with 131072 bytes still owed. Passing that on as a normal end would make a cut body look
  // complete.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  // The second attempt shows that the failure lasts: a reader that tries again must get the same
  // error, not an end of stream.
  for (int attempt = 0; attempt < 2; ++attempt) {
    GError* error = nullptr;
    EXPECT_EQ(g_input_stream_read(stream.get(), piece.data(), piece.size(), nullptr, &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "the file got shorter while it was sent");
    g_error_free(error);
  }
  EXPECT_EQ(log->traces().back(), "Unreadable: " + path + ": the file got shorter while it was sent");
  // The two lines are the answer's own trace and one failure, although two reads failed.
  EXPECT_EQ(log->traces().size(), 2u) << "traced once";
}

// A missing URL still travels through the posted queue, and it is reported as Failure, apart from
// NotFound, because there is no path to look up.
TEST_F(SchemeHandlerTest, ARequestWithoutAddressFails) {
  auto handler = make_handler();
  handler->start(7, nullptr);
  main->run_after(1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].answer.kind, SchemeAnswer::Kind::Failure);
  EXPECT_EQ(delivered[0].answer.failure, "A request arrived with no URL.");
}

TEST_F(SchemeHandlerTest, AStoppedRequestReceivesNothing) {
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/app.js");
  handler->start(2, "vexaro-quicklook://preview/app.js");
  // At this moment request 1 may be waiting, in the middle of its read, or already posted,
  // depending on the threads. Its answer must be dropped in each case. A job is still posted for
  // it, which is why run_after() can wait for two.
  handler->stop(1);
  main->run_after(2);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].id, 2u);
}

TEST_F(SchemeHandlerTest, AnswersAfterTheHandlerIsGoneAreDropped) {
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/app.js");
  // Wait until the file has been read, then let the handler go before its answer arrives.
  while (log->traces().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The posted job outlives the handler in FakeMain's queue, so it has to find out that the
  // handler is gone before it delivers. Destroying the handler must not swallow the post either,
  // or run_after() would time out.
  handler.reset();
  main->run_after(1);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(SchemeHandlerTest, AnAnswerIsDeliveredOnce) {
  auto handler = make_handler();
  handler->start(1, "vexaro-quicklook://preview/app.js");
  main->run_after(1);
  handler->stop(1);  // WebKit letting go of an answered request changes nothing
  EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
}  // namespace vexaro::quicklook
