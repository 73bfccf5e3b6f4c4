#pragma once
// A WHATWG URL parser for the schemes the launcher meets (the special schemes http,
// https, ws, wss, ftp, file, and opaque-path or authority URLs of any other scheme).
// Results agree with Node's built-in URL; tests/unit/url_cases.json is generated from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vexaro {

struct Url {
  std::string href;      // the serialized URL
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;  // serialized host (domain lower-cased, IPv4 dotted, IPv6 in brackets); none when absent
  std::optional<std::uint16_t> port;  // explicit port, none when absent or equal to the scheme's default
  std::string path;                 // serialized path ("/a/b", or the opaque path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The explicit port, else the default port of the scheme, else none.
  std::optional<std::uint16_t> port_or_default() const;
  // Scheme "://" host [":" port], as the web's serialization of an origin (tuple origins only).
  std::string origin() const;
};

// Default ports: http 80, https 443, ws 80, wss 443, ftp 21; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (against `base` when given). Error texts are the parser's own, such as
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace vexaro
