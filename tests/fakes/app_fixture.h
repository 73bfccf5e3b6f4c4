#pragma once
// The pieces most feature tests share: a fake desktop, the real permissions, an
// application object over them, and a scratch directory that is removed only after the
// application object (which waits for its threads) has gone.
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "framework/app.h"

namespace vexaro::testing {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Members in this order: the directory outlives the application object.
struct AppFixture {
  explicit AppFixture(const std::string& prefix)
      : scratch(prefix), dir(scratch.path()), policy(config::build_access_policy()), app(platform, {}, policy) {}

  ScratchDir scratch;
  std::filesystem::path dir;
  FakePlatform platform;
  fw::AccessPolicy policy;
  fw::App app;
};

}  // namespace vexaro::testing
