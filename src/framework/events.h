#pragma once
// Which webview listens to which event. A page registers through plugin:event|listen;
// events are delivered only to webviews with a live listener, and a navigation forgets
// the webview's listeners (the new document has none).
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vexaro::fw {

class EventRegistry {
 public:
  void listen(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  void unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  void forget(const std::string& webview_label);
  // Labels with at least one listener for `event`, in label order.
  std::vector<std::string> listeners(const std::string& event) const;
  bool is_listening(const std::string& webview_label, const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> by_label_;
};

// Valid event names: non-empty, only alphanumerics and "-", "/", ":", "_".
bool is_valid_event_name(const std::string& event);

}  // namespace vexaro::fw
