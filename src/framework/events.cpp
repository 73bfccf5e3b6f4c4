/*
 * Keeps handler ids by webview label, then event name, under one mutex. Removal leaves no empty
 * set or map behind, so the lookups need only test whether a key is present.
 */
#include "framework/events.h"

#include <cctype>

namespace vexaro::fw {

void EventRegistry::listen(const std::string& label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // The ids form a set: registering 7 twice stores it once, and one unlisten removes it.
  by_label_[label][event].insert(id);
}

void EventRegistry::unlisten(const std::string& label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto l = by_label_.find(label);
  if (l == by_label_.end()) return;
  auto e = l->second.find(event);
  if (e == l->second.end()) return;
  e->second.erase(id);
  if (e->second.empty()) l->second.erase(e);
  if (l->second.empty()) by_label_.erase(l);
}

void EventRegistry::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  by_label_.erase(label);
}

std::vector<std::string> EventRegistry::listeners(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, events] : by_label_)
    if (events.count(event)) out.push_back(label);
  return out;
}

bool EventRegistry::is_listening(const std::string& label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto l = by_label_.find(label);
  return l != by_label_.end() && l->second.count(event);
}

bool is_valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  // Unsigned, because std::isalnum is undefined for the negative values that a plain char may give
  // for non-ASCII bytes.
  for (unsigned char c : event)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace vexaro::fw
