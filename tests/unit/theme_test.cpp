#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "lib/theme.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("theme-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& bytes) {
    auto p = dir_ / "theme.txt";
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
  const auto path = dir_ / "nested" / "dir" / "theme.txt";

  ASSERT_TRUE(lib::set_app_theme(app, "dark", path));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dark");

  ASSERT_TRUE(lib::set_app_theme(app, "DARK", path));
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
  auto r = lib::set_app_theme(app, "dark", blocked);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  EXPECT_TRUE(platform.themes().empty());
}

TEST_F(ThemeTest, NoPathStillApplies) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  ASSERT_TRUE(lib::set_app_theme(app, "dark", std::nullopt));
  EXPECT_EQ(platform.themes(), (std::vector<bool>{true}));
}

}  // namespace
}  // namespace vexaro
