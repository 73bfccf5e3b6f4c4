/*
 * Decides by scheme alone what may go to the desktop's handler; the URL is parsed first, so text
 * that does not parse gets the parser's error.
 */
#include "framework/opener.h"

#include <array>

#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::fw {

bool is_opener_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  // An exact comparison: the scheme must come in lower case.
  for (auto s : kSchemes)
    if (scheme == s) return true;
  return false;
}

Result<void> check_opener_url(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return make_error(parsed.error());
  if (!is_opener_scheme(parsed->scheme))
    return make_error("the " + echoed(parsed->scheme) + " scheme is not handed to the system opener");
  return ok();
}

}  // namespace vexaro::fw
