/*
 * Checks the preview controller without a window or a web process: a fake host records the pages
 * it is told to load and holds the boot timer, and a recording log keeps traces and error lines.
 * Each controller test prepares a preview, feeds in page messages, a timer firing or webview
 * events, and then compares completions, traces and errors. The recurring rule is that a preview
 * completes once, shown or failed, and that its timer goes with the completion; later events only
 * leave traces. Separate tables cover parsing of page messages and the choice of resource
 * directories.
 */
#include <gtest/gtest.h>

#include "quicklook/preview_controller.h"
#include "quicklook/tests/test_support.h"

namespace vexaro::quicklook {
namespace {

using testing::RecordingLog;
using testing::ScratchDir;

// The window side, faked: it keeps the page it was asked to load and the one pending
// timer, which the test fires by hand.
class FakeHost final : public PreviewHost {
 public:
  // Pending is tied to lifetime: the timer registers with the host when started and clears the
  // host's pointer when destroyed. Dropping the timer is therefore how the controller cancels it,
  // and timer_pending() reports whether the controller still holds it. The host must outlive the
  // timer.
  struct Timer final : BootTimer {
    explicit Timer(FakeHost& host) : host(host) {}
    ~Timer() override { host.timer_ = nullptr; }
    FakeHost& host;
    std::function<void()> fire;
    std::chrono::milliseconds delay{};
  };

  void load_player(const PlayerPage& page) override { pages.push_back(page); }
  std::unique_ptr<BootTimer> start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto timer = std::make_unique<Timer>(*this);
    timer->fire = std::move(fire);
    timer->delay = delay;
    // The host keeps only a plain pointer; the caller owns the timer.
    timer_ = timer.get();
    return timer;
  }

  bool timer_pending() const { return timer_ != nullptr; }
  std::chrono::milliseconds timer_delay() const { return timer_ ? timer_->delay : std::chrono::milliseconds{}; }
  void fire_timer() {
    ASSERT_NE(timer_, nullptr);
    // Copied before the call, because completing the preview destroys the timer, and with it the
    // stored function, while that function is still running.
    auto fire = timer_->fire;
    fire();
  }

  std::vector<PlayerPage> pages;

 private:
  Timer* timer_ = nullptr;
};

// What the completion handler was called with, one entry per call ("" = shown).
struct Completions {
  std::vector<std::string> calls;
  // The returned handler points back at this object, which must still exist when the handler is
  // called. Every call adds an entry, so a preview completed twice shows up as two entries rather
  // than overwriting the first.
  PreviewController::Completion handler() {
    return [this](const std::optional<QuickLookError>& error) { calls.push_back(error ? error->description() : ""); };
  }
};

// Stands for the built description script the program passes.
constexpr std::string_view kInfoScript = "describe();";

// The host and the log are declared before the controller because members are built in declaration
// order and the controller is constructed from both. Table tests reuse only the scratch files and
// build their own host, log and controller for each case.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    scratch.write("bin/player/index.html", "<!doctype html>");
    // The upper-case extension is deliberate test data: previews of this file must succeed, so the
    // type check has to ignore case. The content is 4 bytes long, which the first test relies on.
    file = scratch.write("files/SCAN.PLY", "ply\n");
  }

  void prepare(const std::string& path) { controller.prepare_preview(path, {scratch / "bin"}, completions.handler()); }

  ScratchDir scratch;
  std::string file;
  FakeHost host;
  RecordingLog log;
  PreviewController controller{host, log, kInfoScript};
  Completions completions;
};

TEST_F(ControllerTest, LoadsThePlayerPageAndStartsTheBootTimer) {
  prepare(file);
  ASSERT_EQ(host.pages.size(), 1u);
  EXPECT_EQ(host.pages[0].bundle_root, scratch / "bin/player");
  EXPECT_EQ(host.pages[0].previewed_file, file);
  // The 4 is the file's size: "ply" and a newline.
  EXPECT_EQ(host.pages[0].info_script, preview_info_script(kInfoScript, file, 4));
  EXPECT_TRUE(host.timer_pending());
  EXPECT_EQ(host.timer_delay(), std::chrono::milliseconds(10000));
  // Loading the page is not yet success; the completion waits for a page message, the timer or the
  // end of the web process.
  EXPECT_TRUE(completions.calls.empty());
  EXPECT_EQ(log.traces(), std::vector<std::string>{"preparePreviewOfFile: " + file});
}

// Each case posts its messages in order to a controller that is preparing a preview.
TEST_F(ControllerTest, PageMessages) {
  using T = PageMessage::Type;
  struct Case {
    const char* name;
    std::vector<PageMessage> messages;
    std::vector<std::string> traces;       // after "preparePreviewOfFile: ..."
    std::vector<std::string> completions;  // "" = shown without an error
    std::vector<std::string> errors;       // standard-error lines
  };
  // Errors reach the error log only when they fail the preview: the same message type gives an
  // error line before the boot and just a trace after it. Log messages neither complete the
  // preview nor stop the timer.
  const std::vector<Case> cases = {
      {"booted shows the preview",
       {{T::Booted, "", ""}},
       {"Page booted; showing the panel."},
       {""},
       {}},
      {"ready shows the preview",
       {{T::Ready, "", ""}},
       {"Player signalled ready."},
       {""},
       {}},
      {"booted then ready completes once, at booted",
       {{T::Booted, "", ""}, {T::Ready, "", ""}},
       {"Page booted; showing the panel.", "Player signalled ready."},
       {""},
       {}},
      {"error fails the preview with its message",
       {{T::Error, "", "Unknown splat header"}},
       {"Page error: Unknown splat header"},
       {"Unknown splat header"},
       {"Unknown splat header"}},
      {"an error after booted only traces",
       {{T::Booted, "", ""}, {T::Error, "", "late"}},
       {"Page booted; showing the panel.", "Page error: late"},
       {""},
       {}},
      {"log lines trace with their level",
       {{T::Log, "warn", "slow decoder"}, {T::Log, "log", ""}},
       {"[page warn] slow decoder", "[page log] "},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // Names the failing row in the test output, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    FakeHost case_host;
    RecordingLog case_log;
    Completions case_completions;
    PreviewController case_controller(case_host, case_log, kInfoScript);
    case_controller.prepare_preview(file, {scratch / "bin"}, case_completions.handler());
    for (const auto& m : c.messages) case_controller.on_page_message(m);

    // Preparing the preview always traces first, so that line is added here instead of being
    // repeated in each row.
    auto expected_traces = c.traces;
    expected_traces.insert(expected_traces.begin(), "preparePreviewOfFile: " + file);
    EXPECT_EQ(case_log.traces(), expected_traces);
    EXPECT_EQ(case_completions.calls, c.completions);
    EXPECT_EQ(case_log.errors(), c.errors);
    // An empty completion list means the preview is still waiting, as in the log row, so its timer
    // must be pending. With one completion, even a failed one, the timer must be gone.
    EXPECT_EQ(case_host.timer_pending(), c.completions.empty()) << "the boot timer goes with the completion";
  }
}

TEST(PageMessageParsing, Table) {
  using T = PageMessage::Type;
  struct Case {
    const char* name;
    PostedFields fields;
    std::optional<PageMessage> expected;
  };
  const std::string kDefault = "The preview failed to render.";
  // A field mapped to nullopt was posted but is not text, and is treated like a missing one: an
  // error gets the default message, a log gets the level "log" and an empty message. Without a
  // known type, matched with its case, there is no message at all.
  const std::vector<Case> cases = {
      {"booted", {{"type", "booted"}}, PageMessage{T::Booted, "", ""}},
      {"ready", {{"type", "ready"}}, PageMessage{T::Ready, "", ""}},
      {"error with a message", {{"type", "error"}, {"message", "bad file"}}, PageMessage{T::Error, "", "bad file"}},
      {"error without a message", {{"type", "error"}}, PageMessage{T::Error, "", kDefault}},
      {"error whose message is not text", {{"type", "error"}, {"message", std::nullopt}},
       PageMessage{T::Error, "", kDefault}},
      {"log with level and message", {{"type", "log"}, {"level", "warn"}, {"message", "m"}},
       PageMessage{T::Log, "warn", "m"}},
      {"log alone", {{"type", "log"}}, PageMessage{T::Log, "log", ""}},
      {"log with values that are not text", {{"type", "log"}, {"level", std::nullopt}, {"message", std::nullopt}},
       PageMessage{T::Log, "log", ""}},
      {"empty dictionary", {}, std::nullopt},
      {"type that is not text", {{"type", std::nullopt}}, std::nullopt},
      {"unknown type", {{"type", "loaded"}}, std::nullopt},
      {"type in another case", {{"type", "Booted"}}, std::nullopt},
      {"message without type", {{"message", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_page_message(c.fields);
    // This has to be an ASSERT: it ends the test on a mismatch, so the comparisons below never
    // dereference an empty optional.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, c.expected->type);
    EXPECT_EQ(parsed->level, c.expected->level);
    EXPECT_EQ(parsed->message, c.expected->message);
  }
}

// Running out of time counts as shown, not failed: the completion carries no error and nothing
// goes to the error log. The traced 10.0s is the 10000 ms delay checked in the first test.
TEST_F(ControllerTest, BootTimerShowsThePanelAsItIs) {
  prepare(file);
  host.fire_timer();
  EXPECT_EQ(completions.calls, std::vector<std::string>{""});
  EXPECT_FALSE(host.timer_pending());
  EXPECT_EQ(log.traces().back(), "Timed out after 10.0s waiting for the page to boot; showing the panel as-is.");
  EXPECT_TRUE(log.errors().empty());

  // The page booting later changes nothing but the trace.
  controller.on_page_message({PageMessage::Type::Booted, "", ""});
  EXPECT_EQ(completions.calls.size(), 1u);
  EXPECT_EQ(log.traces().back(), "Page booted; showing the panel.");
}

// With the page not yet booted, the end of its process is the outcome of the preview, so it both
// completes with an error and drops the timer. The next test sends the same event after the boot,
// where the completion has already been used.
TEST_F(ControllerTest, WebProcessEndingBeforeTheBootFailsThePreview) {
  prepare(file);
  controller.on_web_process_terminated();
  EXPECT_EQ(completions.calls, std::vector<std::string>{"The preview's web content process terminated."});
  EXPECT_EQ(log.traces().back(), "WEB CONTENT PROCESS TERMINATED \u2014 almost certainly out of memory.");
  EXPECT_EQ(log.errors(), std::vector<std::string>{"The preview's web content process terminated."});
  EXPECT_FALSE(host.timer_pending());
}

TEST_F(ControllerTest, WebProcessEndingAfterTheBootOnlyTraces) {
  prepare(file);
  controller.on_page_message({PageMessage::Type::Booted, "", ""});
  controller.on_web_process_terminated();
  EXPECT_EQ(completions.calls, std::vector<std::string>{""});
  EXPECT_EQ(log.traces().back(), "WEB CONTENT PROCESS TERMINATED \u2014 almost certainly out of memory.");
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(ControllerTest, NavigationEventsOnlyTrace) {
  prepare(file);
  controller.on_navigation_finished();
  controller.on_navigation_failed("Load request cancelled");
  controller.on_provisional_navigation_failed("Not found");
  // Kept in one local so that both iterators below belong to the same vector. The trace left by
  // prepare() comes earlier and is not compared.
  const auto traces = log.traces();
  EXPECT_EQ(std::vector<std::string>(traces.end() - 3, traces.end()),
            (std::vector<std::string>{"Navigation finished.", "Navigation failed: Load request cancelled",
                                      "Provisional navigation failed: Not found"}));
  EXPECT_TRUE(completions.calls.empty());
  EXPECT_TRUE(host.timer_pending()) << "only the boot timer ends a preview whose page failed to load";
}

// Failures found before the page is loaded: the handler is called at once, and nothing is
// loaded and no timer started.
TEST_F(ControllerTest, FailuresBeforeThePageLoads) {
  const std::string obj = scratch.write("files/model.obj", "o");
  const std::string bare = scratch.write("files/model", "o");
  const std::string upper = scratch.write("files/MODEL.OBJ", "o");
  // A name that is only a dot and letters has no extension, so this is refused as type "" although
  // it looks like a .glb file.
  const std::string hidden = scratch.write("files/.glb", "o");
  // The supported extension gets this past the type check, so only the test for a regular file can
  // refuse it.
  std::filesystem::create_directories(scratch / "files/dir.glb");
  ScratchDir empty_install;
  // The player directory exists but has no index.html, which shows that finding the directory
  // alone is not enough.
  empty_install.write("bin/player/app.js", "");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> resource_dirs;
    std::string failure;
    std::vector<std::string> errors;
  };
  // The files of the unsupported types exist, so only their extension can fail them. When no
  // bundle is found, the user sees one general message while the error log gets the detail: one
  // line for each directory tried, in order, or a single line when there was none to try.
  const std::vector<Case> cases = {
      {"unsupported type", obj, {scratch / "bin"}, "Vexaro cannot preview .obj files.",
       {"Vexaro cannot preview .obj files."}},
      {"upper-case unsupported type", upper, {scratch / "bin"}, "Vexaro cannot preview .obj files.",
       {"Vexaro cannot preview .obj files."}},
      {"no extension", bare, {scratch / "bin"}, "Vexaro cannot preview . files.", {"Vexaro cannot preview . files."}},
      {"a leading dot only", hidden, {scratch / "bin"}, "Vexaro cannot preview . files.",
       {"Vexaro cannot preview . files."}},
      {"missing file", scratch / "files/gone.glb", {scratch / "bin"}, scratch / "files/gone.glb is not a file",
       {scratch / "files/gone.glb is not a file"}},
      {"directory", scratch / "files/dir.glb", {scratch / "bin"}, scratch / "files/dir.glb is not a file", {scratch / "files/dir.glb is not a file"}},
      {"no resource directory", file, {}, "The Vexaro preview bundle is missing from this extension.",
       {"The extension bundle has no resource URL."}},
      {"no index.html in any candidate", file,
       {empty_install / "bin", empty_install / "share/vexaro-desktop"},
       "The Vexaro preview bundle is missing from this extension.",
       {"No Player bundle at " + empty_install / "bin/player",
        "No Player bundle at " + empty_install / "share/vexaro-desktop/player"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost case_host;
    RecordingLog case_log;
    Completions case_completions;
    PreviewController case_controller(case_host, case_log, kInfoScript);
    case_controller.prepare_preview(c.path, c.resource_dirs, case_completions.handler());
    EXPECT_EQ(case_completions.calls, std::vector<std::string>{c.failure});
    EXPECT_EQ(case_log.errors(), c.errors);
    // The trace is written before the checks and keeps the path as given, so a refused file is
    // traced too.
    EXPECT_EQ(case_log.traces(), std::vector<std::string>{"preparePreviewOfFile: " + c.path});
    EXPECT_TRUE(case_host.pages.empty());
    EXPECT_FALSE(case_host.timer_pending());
  }
}

TEST_F(ControllerTest, TheSecondResourceDirectoryServesWhenTheFirstHasNoBundle) {
  ScratchDir install;
  install.write("share/vexaro-desktop/player/index.html", "");
  // The first candidate directory exists but holds no player, so the controller has to go on to
  // the second.
  std::filesystem::create_directories(install / "bin");
  controller.prepare_preview(file, resource_directories(install / "bin/vexaro-quicklook"), completions.handler());
  ASSERT_EQ(host.pages.size(), 1u);
  EXPECT_EQ(host.pages[0].bundle_root, install / "share/vexaro-desktop/player");
  // A candidate without a bundle is not reported once a later one serves; the lines seen in the
  // failure table appear only when all of them fail.
  EXPECT_TRUE(log.errors().empty());
}

TEST(ResourceDirectories, Table) {
  EXPECT_EQ(resource_directories("/opt/vx/bin/vexaro-quicklook"),
            (std::vector<std::string>{"/opt/vx/bin", "/opt/vx/share/vexaro-desktop"}));
  // The "." has to be removed before the parent is taken. Otherwise the parent of
  // "/home/u/build/." would come out as "/home/u/build", and the second entry would be
  // "/home/u/build/share/vexaro-desktop".
  EXPECT_EQ(resource_directories("/home/u/build/./vexaro-quicklook"),
            (std::vector<std::string>{"/home/u/build", "/home/u/share/vexaro-desktop"}));
  // An empty or relative program path gives no candidates at all, rather than ones that depend on
  // the working directory. The controller then fails the preview, as in the row with no resource
  // directory.
  EXPECT_TRUE(resource_directories("").empty());
  EXPECT_TRUE(resource_directories("relative/vexaro-quicklook").empty());
}

}  // namespace
}  // namespace vexaro::quicklook
