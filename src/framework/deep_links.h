#pragma once
// The deep-link facility: every URL the desktop opens the program with (its own scheme
// and file URLs alike) is reported to the registered listeners as the JSON text of a
// list of URLs. URLs that arrive before a listener exists wait for the first one.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vexaro::fw {

class DeepLinks {
 public:
  using Listener = std::function<void(const std::string& payload)>;

  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  void on_open_url(Listener listener);
  void deliver(const std::vector<std::string>& urls);
  const std::vector<std::string>& schemes() const { return schemes_; }
  // Whether a launch argument is a URL the facility reports (one of its schemes or file:).
  bool is_deep_link_argument(const std::string& arg) const;

 private:
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::vector<std::vector<std::string>> waiting_;
};

}  // namespace vexaro::fw
