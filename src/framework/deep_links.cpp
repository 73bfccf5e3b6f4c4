/*
 * Turns batches of opened URLs into JSON payloads for the listeners, and holds batches back while
 * there are none. One mutex guards both lists, but listeners run after it is released, so they may
 * call back into this object.
 */
#include "framework/deep_links.h"

#include "framework/json.h"
#include "support/url.h"

namespace vexaro::fw {
namespace {
std::string payload_of(const std::vector<std::string>& urls) {
  json list = json::array();
  for (const auto& u : urls) list.push_back(u);
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

void DeepLinks::on_open_url(Listener listener) {
  std::vector<std::vector<std::string>> waiting;
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    waiting.swap(waiting_);
  }
  for (const auto& urls : waiting) listener(payload_of(urls));
}

void DeepLinks::deliver(const std::vector<std::string>& urls) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (listeners_.empty()) {
      waiting_.push_back(urls);
      return;
    }
    listeners = listeners_;
  }
  const std::string payload = payload_of(urls);
  for (const auto& l : listeners) l(payload);
}

bool DeepLinks::is_deep_link_argument(const std::string& arg) const {
  // With no colon or a leading one there is no scheme, so a plain path such as /tmp/a.txt is
  // refused before parsing.
  const auto colon = arg.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  auto url = parse_url(arg);
  if (!url) return false;
  if (url->scheme == "file") return true;
  for (const auto& s : schemes_)
    if (url->scheme == s) return true;
  return false;
}

}  // namespace vexaro::fw
