#include "fakes/fake_platform.h"

#include <chrono>

namespace vexaro::testing {

std::string RecordingResponder::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !answer_.empty(); });
  return answer_;
}

}  // namespace vexaro::testing
