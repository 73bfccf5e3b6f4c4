#pragma once
// Helpers of the previewer's headless tests: a log that keeps its lines, and scratch
// directories that go away with the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "quicklook/trace.h"

namespace vexaro::quicklook::testing {

class RecordingLog final : public Log {
 public:
  void trace(std::string_view message) override {
    std::lock_guard lock(mutex_);
    traces_.emplace_back(message);
  }
  void error(std::string_view message) override {
    std::lock_guard lock(mutex_);
    errors_.emplace_back(message);
  }
  std::vector<std::string> traces() const {
    std::lock_guard lock(mutex_);
    return traces_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> traces_;
  std::vector<std::string> errors_;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quicklook-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file (creating its directories) and returns its path.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::string full = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  std::string path_;
};

}  // namespace vexaro::quicklook::testing
