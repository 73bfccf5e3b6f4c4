// Start-up callbacks: setup, deep links, files handed over by the desktop, later launches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "config/permissions.h"
#include "fakes/app_fixture.h"
#include "framework/deep_links.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/tabs_access.h"
#include "lib/lib.h"
#include "preview/previewable.h"
#include "registry/registry.h"
#include "support/url.h"
#include "tabs/model.h"
#include "tabs/saved_tabs.h"
#include "tabs/tabs.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

class LibTest : public ::testing::Test {
 protected:
  LibTest() : fixture_("lib-test") {
    app_.manage(std::make_shared<fw::DeepLinks>(std::vector<std::string>{"vexaro"}));
    app_.manage(std::make_shared<auth::AuthState>());
    app_.manage(std::make_shared<preview::PreviewState>());
    app_.manage(std::make_shared<registry::RegistryState>());
    fs::create_directories(dir_ / "data" / "com.vexaro.desktop");
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    tabs::manage_tab_model(app_);
    lib::install_module_hooks(app_);
  }
  // The refresh thread that setup starts ends with the test.
  ~LibTest() override { auth::stop_token_refresh(app_); }

  // Runs the main loop (this thread stands in for it) until `done`, or gives up.
  template <class F>
  bool drain_until(F done) {
    for (int i = 0; i < 1000; ++i) {
      platform_.drain_main();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void use_player_bundle() {
    fs::create_directories(dir_ / "player");
    std::ofstream(dir_ / "player" / "index.html") << "x";
    ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
  }

  fs::path touch(const std::string& name) {
    auto p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }

  testing::AppFixture fixture_;
  testing::FakePlatform& platform_ = fixture_.platform;
  fw::App& app_ = fixture_.app;
  const fs::path& dir_ = fixture_.dir;
};

TEST_F(LibTest, SetupAppliesThemeShowsAndMaximizesAndQueuesPreviews) {
  std::ofstream(dir_ / "data" / "com.vexaro.desktop" / "theme.txt") << " dark\n";
  auto window = platform_.add_window("main");
  fs::create_directories(dir_ / "player");
  std::ofstream(dir_ / "player" / "index.html") << "x";
  ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
  const auto a = touch("a.glb"), b = touch("B.PLY");
  ASSERT_TRUE(lib::setup(app_, {a.string(), (dir_ / "missing.glb").string(), dir_.string(), touch("c.txt").string(),
                                b.string()}));
  EXPECT_EQ(platform_.themes(), std::vector<bool>{true});
  EXPECT_EQ(window->calls(), std::vector<std::string>{"show"});  // maximize waits for the main loop
  platform_.drain_main();
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"show", "maximize"}));
  // The start-up task opens the queued previewable files, in order, as preview tabs.
  for (int i = 0; i < 400 && platform_.child_labels().size() < 2; ++i) {
    platform_.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto& previews = app_.state<preview::PreviewState>();
  EXPECT_EQ(platform_.child_labels(), (std::vector<std::string>{"tab-1", "tab-2"}));
  EXPECT_EQ(previews.previewed_file("tab-1"), a);
  EXPECT_EQ(previews.previewed_file("tab-2"), b);
  EXPECT_TRUE(previews.take_pending().empty());
  ::unsetenv("VEXARO_PLAYER_BUNDLE");
}

TEST_F(LibTest, SetupWithoutArgumentsQueuesNothingAndLightIsDefault) {
  ASSERT_TRUE(lib::setup(app_, {}));
  EXPECT_EQ(platform_.themes(), std::vector<bool>{false});
  EXPECT_TRUE(app_.state<preview::PreviewState>().take_pending().empty());
}

TEST_F(LibTest, DeepLinksBringTheWindowForwardOnlyForAListOfUrls) {
  auto window = platform_.add_window("main");
  ASSERT_TRUE(lib::setup(app_, {}));
  platform_.drain_main();
  struct Case {
    const char* payload;
    bool focus;
  } cases[] = {
      {"[]", true},
      {" [\"vexaro://auth-complete\"] \n", true},
      {"[\"file:///tmp/a.glb\",\"vexaro://x\"]", true},
      {"{}", false},
      {"[1]", false},
      {"[\"not a url\"]", false},
      {"[] trailing", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto before = window->calls().size();
    lib::on_deep_link(app_, c.payload);
    EXPECT_EQ(window->calls().size() - before, c.focus ? 3u : 0u) << c.payload;
  }
  // The facility hands every delivered list to the handler.
  const auto before = window->calls().size();
  app_.state<fw::DeepLinks>().deliver({"vexaro://auth-complete"});
  const auto calls = window->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(LibTest, DeepLinksArrivingBeforeSetupWaitForTheListener) {
  auto window = platform_.add_window("main");
  app_.state<fw::DeepLinks>().deliver({"vexaro://open"});
  EXPECT_TRUE(window->calls().empty());
  ASSERT_TRUE(lib::setup(app_, {}));
  const auto calls = window->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_focus"), 1);
}

TEST_F(LibTest, OpenedEventQueuesFileUrlsWhileThereIsNoMainWindow) {
  lib::on_run_event(app_, {fw::RunEvent::Kind::Opened, {"vexaro://x", "https://example.org/a.glb"}});
  EXPECT_TRUE(app_.state<preview::PreviewState>().take_pending().empty());
  const auto scan = touch("My Scan.ply"), b = touch("b.glb");
  touch("notes.txt");
  const std::string base = "file://" + dir_.string() + "/";
  // What will not open was told by the launch that gave it: only previewable files queue.
  lib::on_run_event(app_, {fw::RunEvent::Kind::Opened,
                           {base + "My%20Scan.ply", "vexaro://x", "file://localhost" + b.string(), "file://host/c.glb",
                            "file:///etc/hostname%00.glb", base + "missing.glb", base + "notes.txt"}});
  EXPECT_EQ(app_.state<preview::PreviewState>().take_pending(), (std::vector<fs::path>{scan, b}));
}

// However a file arrives (first launch or later one, a path or a file URL, with deep links
// or without), the window comes forward and the file's preview ends up the tab shown, never
// Home; a launch of a link alone shows Home. Each launch is delivered as the framework
// delivers it: the launch's own call, then its URLs to the deep-link facility, then to the
// run-event callback as opened files.
TEST_F(LibTest, EveryWayAFileArrivesEndsWithItsPreviewShown) {
  auto window = platform_.add_window("main");
  use_player_bundle();
  const auto a = touch("a.glb"), scan = touch("My Scan.ply");
  const std::string scan_url = "file://" + dir_.string() + "/My%20Scan.ply";
  auto deliver = [&](const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    app_.state<fw::DeepLinks>().deliver(urls);
    lib::on_run_event(app_, {fw::RunEvent::Kind::Opened, urls});
  };
  // The tabs are all built and `id` is the one shown.
  auto settled_on = [&](std::optional<tabs::TabId> id, std::size_t tabs) {
    return drain_until([&] {
      return tabs::tab_ids(app_).size() == tabs && platform_.child_labels().size() == tabs &&
             tabs::active_tab_id(app_) == id;
    });
  };

  ASSERT_TRUE(lib::setup(app_, {scan_url}));
  deliver({scan_url});
  ASSERT_TRUE(settled_on(1, 1)) << "a first launch with a file URL";
  EXPECT_EQ(app_.state<preview::PreviewState>().previewed_file("tab-1"), scan);

  const std::string bin = "/usr/bin/vexaro-desktop";
  struct Launch {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> urls;  // what the framework finds among them for the deep-link facility
  } launches[] = {
      {"a later launch with a file URL", {bin, scan_url}, {scan_url}},
      {"a later launch with a path", {bin, "a.glb"}, {}},
      {"a later launch with a path and a link", {bin, "a.glb", "vexaro://open"}, {"vexaro://open"}},
      {"a later launch with a link and a file URL", {bin, "vexaro://open", scan_url}, {"vexaro://open", scan_url}},
  };
  std::size_t tabs = 1;
  for (const auto& launch : launches) {
    const auto before = window->calls().size();
    lib::on_second_instance(app_, launch.argv, dir_.string());
    deliver(launch.urls);
    const auto calls = window->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.begin() + static_cast<long>(before) + 3),
              (std::vector<std::string>{"unminimize", "show", "set_focus"}))
        << launch.name;
    ++tabs;
    EXPECT_TRUE(settled_on(static_cast<tabs::TabId>(tabs), tabs)) << launch.name;
  }
  EXPECT_EQ(app_.state<preview::PreviewState>().previewed_file("tab-3"), a);

  lib::on_second_instance(app_, {bin, "vexaro://open"}, dir_.string());
  deliver({"vexaro://open"});
  EXPECT_TRUE(settled_on(std::nullopt, tabs)) << "a later launch with a link alone shows Home";
  ::unsetenv("VEXARO_PLAYER_BUNDLE");
}

// What a launch was given that will not open is said, one line each, in argument order.
TEST_F(LibTest, UnopenedLaunchArgumentsAreSaidWithTheirReason) {
  touch("a.glb");
  touch("notes.txt");
  fs::create_directories(dir_ / "scans.glb");
  ::mkfifo((dir_ / "pipe.glb").c_str(), 0600);
  const std::string base = "file://" + dir_.string() + "/";
  const fw::DeepLinks links({"vexaro"});
  struct Case {
    std::string arg;
    std::string line;  // empty: nothing said
  } cases[] = {
      {"a.glb", ""},
      {(dir_ / "a.glb").string(), ""},
      {base + "a.glb", ""},
      {"vexaro://auth-complete", ""},
      {"missing.glb", "missing.glb was not opened: there is no such file"},
      {"a.glb/inner.glb", "a.glb/inner.glb was not opened: there is no such file"},
      {"scans.glb", "scans.glb was not opened: it is a directory"},
      {"notes.txt", "notes.txt was not opened: it is not a format Vexaro can preview"},
      {"pipe.glb", "pipe.glb was not opened: it is not a regular file"},
      {base + "My%20Scan.ply", base + "My%20Scan.ply was not opened: there is no such file"},
      {base + "notes.txt", base + "notes.txt was not opened: it is not a format Vexaro can preview"},
      {"file://elsewhere/a.glb", "file://elsewhere/a.glb was not opened: it is not a file on this computer"},
      {"file:///tmp/a%00.glb", "file:///tmp/a%00.glb was not opened: it is not a file on this computer"},
      {"https://example.org/a.glb", "https://example.org/a.glb was not opened: there is no such file"},
      {"", "\"\" was not opened: it names no file"},
      {"\xff.glb", "\xef\xbf\xbd.glb was not opened: its name is not valid text"},
  };
  std::vector<std::string> args, expected;
  for (const auto& c : cases) {
    args.push_back(c.arg);
    if (!c.line.empty()) expected.push_back(c.line);
    const auto one = lib::unopened_launch_arguments({c.arg}, dir_, links);
    EXPECT_EQ(one, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.arg;
  }
  EXPECT_EQ(lib::unopened_launch_arguments(args, dir_, links), expected);
}

TEST_F(LibTest, LaterLaunchBringsTheWindowForward) {
  auto window = platform_.add_window("main");
  lib::on_second_instance(app_, {"/usr/bin/vexaro-desktop"}, "/");
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

// What the sign-in asks of the tabs reaches them: a finished sign-in brings the window
// forward (and shows Home), signing out closes every tab.
TEST_F(LibTest, TheSignInReachesTheTabsThroughTheModuleHooks) {
  auto window = platform_.add_window("main");
  lib::install_module_hooks(app_);
  auto& tabs_access = app_.state<auth::TabsAccess>();
  tabs_access.focus_main_window(app_);
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  std::ofstream(dir_ / "data" / "com.vexaro.desktop" / "open-tabs.json") << R"([["https://a.test/","A",""]])";
  tabs::restore_tabs(app_, tabs::read_saved_tabs(tabs::open_tabs_path()));
  ASSERT_EQ(tabs::tab_ids(app_).size(), 1u);
  tabs_access.close_all_tabs(app_);
  EXPECT_TRUE(tabs::tab_ids(app_).empty());
}

TEST(Previewable, ExtensionTable) {
  struct Case {
    const char* path;
    bool previewable;
  } cases[] = {
      {"Scene.GLB", true},   {"scene.tar.glb", true}, {"photo.JPEG", true},  {"/a/b/clip.webm", true},
      {"x.KSplat", true},    {".glb", false},         {"glb", false},        {"scene.", false},
      {"scene.glb.txt", false}, {"video.mkv", false}, {"..", false},         {"dir.glb/", false},
      {"scene.gl\xc3\xa9", false}, {"scene.\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(preview::is_previewable(c.path), c.previewable) << c.path;
}

// A NUL byte ends a path for the system, which would then look at another file than the
// one the checks saw (/etc/hostname for "/etc/hostname\0.glb"): no decoded URL or path
// with one names a file.
TEST(Previewable, NulBytesNeverNameAFile) {
  const auto dir = fs::temp_directory_path() / ("nul-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "real") << "x";
  std::ofstream(dir / "real.glb") << "x";
  const std::string nul_name = (dir / "real").string() + std::string("\0.glb", 5);

  struct UrlCase {
    std::string url;
    std::optional<fs::path> path;
  } urls[] = {
      {"file:///etc/hostname%00.glb", std::nullopt},
      {"file:///etc/hostname%00", std::nullopt},
      {"file://localhost/a%00/b.glb", std::nullopt},
      {"file:///tmp/a%2500.glb", fs::path("/tmp/a%00.glb")},  // a percent sign in the name
      {"file:///tmp/My%20Scan.ply", fs::path("/tmp/My Scan.ply")},
  };
  for (const auto& c : urls) EXPECT_EQ(file_url_to_path(c.url), c.path) << c.url;

  EXPECT_FALSE(preview::is_previewable(fs::path(nul_name)));
  EXPECT_FALSE(preview::is_previewable(fs::path(std::string("a\0b.glb", 7))));
  EXPECT_TRUE(preview::is_previewable(dir / "real.glb"));

  // Launch arguments, and a later launch's working directory, holding one.
  EXPECT_TRUE(preview::previewable_paths({nul_name, std::string("real\0.glb", 9)}, dir).empty());
  EXPECT_TRUE(preview::previewable_paths({"real.glb"}, fs::path(dir.string() + std::string("\0", 1))).empty());
  EXPECT_EQ(preview::previewable_paths({"real.glb"}, dir), std::vector<fs::path>{dir / "real.glb"});
  fs::remove_all(dir);
}

TEST(Previewable, LaunchArgumentsResolveRelativePathsInTheGivenDirectory) {
  const auto dir = fs::temp_directory_path() / ("args-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub.glb");  // a directory with a previewable name
  std::ofstream(dir / "one.glb") << "x";
  std::ofstream(dir / "two.mp4") << "x";
  std::ofstream(dir / "notes.txt") << "x";
  fs::create_symlink(dir / "one.glb", dir / "link.ply");
  fs::create_symlink(dir / "gone.glb", dir / "dangling.glb");
  const auto got = preview::previewable_paths(
      {"two.mp4", "sub.glb", "notes.txt", "missing.glb", "link.ply", "dangling.glb", "", "\xff.glb",
       (dir / "one.glb").string()},
      dir);
  EXPECT_EQ(got, (std::vector<fs::path>{dir / "two.mp4", dir / "link.ply", dir / "one.glb"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vexaro

namespace vexaro {
namespace {

// A later launch's relative paths name files in its own working directory.
TEST_F(LibTest, LaterLaunchOpensItsFilesFromItsOwnDirectory) {
  auto window = platform_.add_window("main");
  fs::create_directories(dir_ / "player");
  std::ofstream(dir_ / "player" / "index.html") << "x";
  ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
  const auto file = touch("elsewhere/scan.ply");
  lib::on_second_instance(app_, {"/usr/bin/vexaro-desktop", "scan.ply", "missing.glb"}, (dir_ / "elsewhere").string());
  for (int i = 0; i < 200 && platform_.child_labels().empty(); ++i) {
    platform_.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(platform_.child_labels(), std::vector<std::string>{"tab-1"});
  EXPECT_EQ(app_.state<preview::PreviewState>().previewed_file("tab-1"), file);
  // Home is shown before the file opens: the preview ends up in front.
  for (int i = 0; i < 200 && tabs::active_tab_id(app_) != std::optional<tabs::TabId>(1); ++i) {
    platform_.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(tabs::active_tab_id(app_), std::optional<tabs::TabId>(1));
  ::unsetenv("VEXARO_PLAYER_BUNDLE");
}

// The start-up queue is taken whole, once: a second drain opens nothing again.
TEST_F(LibTest, PendingPreviewsOpenOnce) {
  auto window = platform_.add_window("main");
  fs::create_directories(dir_ / "player");
  std::ofstream(dir_ / "player" / "index.html") << "x";
  ::setenv("VEXARO_PLAYER_BUNDLE", (dir_ / "player").c_str(), 1);
  auto& previews = app_.state<preview::PreviewState>();
  previews.queue_pending_previews({touch("a.glb"), touch("b.png")});
  previews.queue_pending_previews({});
  // Building a webview waits for the main thread, which this test's thread stands in for.
  auto opened = std::async(std::launch::async, [&] {
    lib::open_pending_previews(app_);
    lib::open_pending_previews(app_);
  });
  while (opened.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) platform_.drain_main();
  platform_.drain_main();
  EXPECT_EQ(platform_.child_labels(), (std::vector<std::string>{"tab-1", "tab-2"}));
  EXPECT_EQ(tabs::tab_ids(app_), (std::vector<tabs::TabId>{1, 2}));
  EXPECT_TRUE(previews.take_pending().empty());
  ::unsetenv("VEXARO_PLAYER_BUNDLE");
}

}  // namespace
}  // namespace vexaro
