// The URL parser on arbitrary input, alone and against a fixed base. A parsed URL's
// serialization parses again to the same URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "support/url.h"

namespace {

void check_round_trip(const vexaro::Url& url) {
  // Parsed without a base, so a URL that was first resolved against one must also stand on its own
  // as an absolute address.
  auto again = vexaro::parse_url(url.href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href == url.href);
  FUZZ_CHECK(again->scheme == url.scheme);
  FUZZ_CHECK(again->host == url.host);
  FUZZ_CHECK(again->port == url.port);
  FUZZ_CHECK(again->path == url.path);
  FUZZ_CHECK(again->query == url.query);
  FUZZ_CHECK(again->fragment == url.fragment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Built on the first call and reused afterwards. It has credentials, a port, a nested path and a
  // query, which gives relative inputs something to inherit or replace.
  static const vexaro::Url base = *vexaro::parse_url("https://user:pw@example.com:8443/a/b/c?q=1#f");

  if (auto url = vexaro::parse_url(input); url.ok()) {
    check_round_trip(*url);
    (void)url->origin();
    (void)vexaro::url_for_log(url->href);
    (void)vexaro::file_url_to_path(url->href);
  }
  if (auto relative = vexaro::parse_url(input, &base); relative.ok()) check_round_trip(*relative);

  (void)vexaro::percent_decode(input);
  const auto pairs = vexaro::parse_form_urlencoded(input);
  // Compares decoded pairs, not text, because different inputs can mean the same pairs: "a+b=1"
  // and "a%20b=1" both name "a b".
  FUZZ_CHECK(vexaro::parse_form_urlencoded(vexaro::serialize_form_urlencoded(pairs)) == pairs);
  return 0;
}
