// The state files read at start (open-tabs.json, theme.txt) when anything may stand at
// their paths: only a regular file of a size that fits its format is read; anything else
// reads as no file, at once (a FIFO with no writer, /dev/zero, a directory).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fakes/app_fixture.h"
#include "lib/theme.h"
#include "support/regular_file.h"
#include "tabs/saved_tabs.h"

namespace vexaro {
namespace {

namespace fs = std::filesystem;

const std::string kSavedTabs = R"([["https://editor.vexaro.test/","Scene","editor"]])";

TEST(StateFiles, OnlyRegularFilesOfAFittingSizeAreRead) {
  testing::ScratchDir scratch("state-files");
  const auto dir = scratch.path();
  const auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  // A file of `size` bytes that starts with `text` (the rest a hole, so no disk is used).
  const auto sized = [&](const fs::path& path, const std::string& text, std::uintmax_t size) {
    write(path, text);
    fs::resize_file(path, size);
  };

  struct Case {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> make;  // puts the kind at the path, with that text
    bool read;
  } cases[] = {
      {"a regular file", write, true},
      {"a symbolic link to a regular file",
       [&](const fs::path& p, const std::string& text) {
         write(p.string() + ".target", text);
         fs::create_symlink(p.string() + ".target", p);
       },
       true},
      {"no file", [](const fs::path&, const std::string&) {}, false},
      {"a directory", [](const fs::path& p, const std::string&) { fs::create_directories(p); }, false},
      {"a FIFO nobody writes to", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/zero", p); }, false},
      {"a dangling link", [](const fs::path& p, const std::string&) { fs::create_symlink("/nowhere/at/all", p); }, false},
      {"larger than the format allows", [&](const fs::path& p, const std::string& text) { sized(p, text, std::uintmax_t{1} << 30); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);

    const auto tabs_path = dir / "open-tabs.json";
    c.make(tabs_path, kSavedTabs);
    const auto saved = tabs::read_saved_tabs(tabs_path);
    EXPECT_EQ(saved.has_value(), c.read);
    if (saved) {
      EXPECT_EQ(*saved, (std::vector<tabs::PersistedTab>{{"https://editor.vexaro.test/", "Scene", "editor"}}));
    }

    const auto theme_path = dir / "theme.txt";
    c.make(theme_path, "dark");
    EXPECT_EQ(lib::read_theme_is_dark(theme_path), c.read);
  }
}

TEST(StateFiles, SizeCapsFitEachFormat) {
  testing::ScratchDir scratch("state-file-caps");
  const auto path = scratch.path() / "f";
  struct Case {
    const char* name;
    std::string text;
    std::size_t cap;
    bool read;
  } cases[] = {
      {"empty", "", 0, true},
      {"at the cap", "abcd", 4, true},
      {"one byte over", "abcde", 4, false},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const auto got = read_regular_text_file(path, c.cap);
    EXPECT_EQ(got.has_value(), c.read) << c.name;
    if (got) {
      EXPECT_EQ(*got, c.text) << c.name;
    }
  }

  // The theme's word with white space around it fits; a file past the cap is light even
  // when it would trim to the word.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << " dark\n";
  EXPECT_TRUE(lib::read_theme_is_dark(path));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "dark" << std::string(lib::MAX_THEME_FILE_BYTES, ' ');
  EXPECT_FALSE(lib::read_theme_is_dark(path));

  // Thousands of saved tabs with long addresses fit the tabs' cap.
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) many += ",";
    many += R"(["https://editor.vexaro.test/scene/)" + std::string(400, 'a') + R"(","Scene","editor"])";
  }
  many += "]";
  ASSERT_LT(many.size(), tabs::MAX_SAVED_TABS_BYTES);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << many;
  const auto saved = tabs::read_saved_tabs(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 5000u);
}

}  // namespace
}  // namespace vexaro
