/*
 * Checks that a theme word in a file is read as dark or light, and that setting a theme saves the
 * word before the platform is told to apply it. Reading yields dark only for the exact lower-case
 * word, with white space around it allowed; anything else tried here is light. Setting goes
 * through a ThemeFile, which gives each save an order number so that a late, older change cannot
 * undo a newer one. The fake platform records the themes applied, and the last test takes the same
 * path through the command table. The fixture gives each test its own scratch directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "lib/commands.h"
#include "lib/theme.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test binaries running side by side out of
    // each other's files.
    dir_ = fs::temp_directory_path() / ("theme-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a directory of this
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& bytes) {
    auto p = dir_ / "theme.txt";
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(ThemeTest, ReadingRule) {
  struct Case {
    const char* name;
    std::string bytes;
    bool dark;
  } cases[] = {
      {"exact word", "dark", true},
      {"spaces before, line end after", "   dark\n", true},
      {"unicode white space around", "\u3000\u00a0dark\u2029", true},
      {"capitalised", "Dark", false},
      {"upper case", "DARK", false},
      {"another word after", "dark mode", false},
      {"empty", "", false},
      {"light", "light", false},
      {"invalid UTF-8", "dark\xff", false},
      {"nul inside", std::string("da\0rk", 5), false},
  };
  // Opening the stream truncates the file, so no case sees bytes of the one before, even when its
  // own are shorter.
  for (const auto& c : cases) EXPECT_EQ(lib::read_theme_is_dark(write(c.bytes)), c.dark) << c.name;
}

TEST_F(ThemeTest, MissingFileDirectoryInPlaceAndNoPathAreLight) {
  EXPECT_FALSE(lib::read_theme_is_dark(dir_ / "absent.txt"));
  fs::create_directories(dir_ / "theme-dir");
  EXPECT_FALSE(lib::read_theme_is_dark(dir_ / "theme-dir"));
  EXPECT_FALSE(lib::read_theme_is_dark(std::nullopt));
}

TEST_F(ThemeTest, SetAppThemeWritesTheExactWordAndApplies) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  // Neither parent exists yet, so the save has to create both.
  const auto path = dir_ / "nested" / "dir" / "theme.txt";

  lib::ThemeFile file(path);
  ASSERT_TRUE(lib::set_app_theme(app, file, "dark"));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dark");

  // A word other than exactly "dark" is no error: it is saved and applied as light, which keeps
  // the file to two possible words.
  ASSERT_TRUE(lib::set_app_theme(app, file, "DARK"));
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "light");
  EXPECT_EQ(platform.themes(), (std::vector<bool>{true, false}));
}

TEST_F(ThemeTest, FailedWriteKeepsTheThemeAndReportsTheError) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  write("x");
  const auto blocked = dir_ / "theme.txt" / "theme.txt";  // parent is a file
  lib::ThemeFile file(blocked);
  // The save comes first and its failure ends the call, so the platform must have been asked for
  // nothing.
  auto r = lib::set_app_theme(app, file, "dark");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  EXPECT_TRUE(platform.themes().empty());
}

TEST_F(ThemeTest, NoPathStillApplies) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  lib::ThemeFile file(std::nullopt);
  ASSERT_TRUE(lib::set_app_theme(app, file, "dark"));
  EXPECT_EQ(platform.themes(), (std::vector<bool>{true}));
}

// Two quick changes: whichever write finishes first, the theme applied last is the one
// saved last, as on disk.
TEST_F(ThemeTest, ThemesApplyInTheOrderTheyWereSaved) {
  std::vector<std::string> applied;
  lib::ThemeFile file(dir_ / "theme.txt");
  const auto first = file.save(true);
  const auto second = file.save(false);
  // Only the newer save is waited for; the file check below therefore also shows that the older
  // word does not land on top of it.
  ASSERT_TRUE(second.written->get().ok());
  // The newer order is applied first, so the callback with the older order must be dropped, not
  // run later.
  file.apply_in_order(second.order, [&] { applied.push_back("light"); });
  file.apply_in_order(first.order, [&] { applied.push_back("dark"); });  // too late
  EXPECT_EQ(applied, std::vector<std::string>{"light"});
  std::ifstream in(dir_ / "theme.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "light");
}

// The command answers after the write, so it runs on a worker, never on the main thread.
TEST_F(ThemeTest, TheCommandRunsOffTheMainThread) {
  const auto table = lib::build_command_table();
  ASSERT_NE(table.find("set_app_theme"), nullptr);
  EXPECT_EQ(table.find("set_app_theme")->kind, fw::CommandKind::Async);

  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  app.manage(std::make_shared<lib::ThemeFile>(dir_ / "theme.txt"));
  app.set_invoke_handler([&](fw::Invoke& call) { return fw::invoke_handler(app, table, call); });
  auto responder = std::make_shared<testing::RecordingResponder>();
  app.handle_page_command(fw::Invoke{"main", "set_app_theme", json{{"theme", "dark"}}, responder}, "main",
                          "vexaro-app://localhost/index.html");
  // The answer comes after the write, so once it has arrived the file can be read without a race.
  EXPECT_EQ(responder->wait(), "ok:null");
  EXPECT_TRUE(lib::read_theme_is_dark(dir_ / "theme.txt"));
  platform.drain_main();  // the theme is applied on the main thread
  EXPECT_EQ(platform.themes(), std::vector<bool>{true});
}

}  // namespace
}  // namespace vexaro
