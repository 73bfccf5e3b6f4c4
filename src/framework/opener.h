#pragma once
// The system opener's rule: which URLs may be handed to the desktop's default handler.
// Every place that hands a URL over (page commands, menus, the main webview's links)
// checks it here.
#include <string>
#include <string_view>

#include "support/result.h"

namespace vexaro::fw {

// http, https, mailto and tel.
bool is_opener_scheme(std::string_view scheme);

// Whether `url` may be handed to the opener: the URL parser's error for what is not a
// URL, "the <scheme> scheme is not handed to the system opener" for other schemes.
Result<void> check_opener_url(const std::string& url);

}  // namespace vexaro::fw
