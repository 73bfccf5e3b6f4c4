#pragma once
// A WHATWG URL parser for the schemes the launcher meets (the special schemes http,
// https, ws, wss, ftp, file, and opaque-path or authority URLs of any other scheme).
// Results agree with Node's built-in URL, except in the few corners where Node departs from
// the URL standard (listed in tools/gen_url_cases.mjs, which writes the table of cases
// tests/unit/data/url_cases.json from Node). Domains are mapped with an approximation of
// UTS #46 built on GLib's Unicode data; exotic characters may be judged differently.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/percent.h"  // percent_decode, for the URL's users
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
  bool opaque_path = false;  // `path` is an opaque path ("mailto:a@b", "data:,x"), not a list of segments

  bool is_special() const;
  // The explicit port, else the default port of the scheme, else none.
  std::optional<std::uint16_t> port_or_default() const;
  // Scheme "://" host [":" port], as the web's serialization of an origin (tuple origins only:
  // http, https, ws, wss, ftp, and blob URLs whose path is an http or https URL); "null" otherwise.
  std::string origin() const;
};

// Default ports: http 80, https 443, ws 80, wss 443, ftp 21; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (against `base` when given). Error texts are the parser's own, such as
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
// The others: "relative URL with a cannot-be-a-base base" (a relative reference against a
// base with an opaque path) and "invalid host character" (a character that no host of a
// non-special URL may contain). Credentials followed by no host give "empty host".
// Input that is not well-formed UTF-8 is read with U+FFFD in place of each bad sequence.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The percent-encode sets of the URL standard. Every set includes the C0 controls and
// every byte above 0x7E, so encoding UTF-8 bytes one by one encodes whole code points.
enum class PercentEncodeSet {
  C0Control,       // C0 controls, bytes > 0x7E
  Fragment,        // C0Control + space " < > `
  Query,           // C0Control + space " # < >
  SpecialQuery,    // Query + '
  Path,            // Query + ? ` { }  (not ^, which Node leaves alone in paths too)
  Userinfo,        // Path + / : ; = @ [ \ ] ^ |
  Component,       // Userinfo + $ % & + ,
  FormUrlencoded,  // Component + ! ' ( ) ~
  Unreserved,      // every byte but ASCII letters, digits and - . _ ~ (RFC 3986's unreserved characters)
};

// Percent-encodes every byte of `bytes` that is in `set` ("%" and two upper-case hex digits).
// With `space_as_plus`, a space becomes "+" instead (application/x-www-form-urlencoded).
std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus = false);

// The local path a file URL names (scheme file, host absent, empty or "localhost"), its
// path percent-decoded; none for any other URL, for text that is not a URL, and for a
// path that decodes to a NUL byte (the system would read the path only up to it, and so
// name another file than the one every check of the path looked at).
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

// Whether a path holds a NUL byte: no such path names a file.
bool has_nul(std::string_view path);

// A URL as a log line shows it: without user name, password, query and fragment, which
// may carry credentials, one-time codes or tokens. Text that is not a URL is cut at its
// first "?" or "#".
std::string url_for_log(std::string_view url);

// application/x-www-form-urlencoded: name/value pairs in order, names may repeat.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&" (empty pieces skipped), each piece at its first "=" (none: empty value),
// "+" read as space, percent-decoded, and read as UTF-8 (bad sequences become U+FFFD).
// A leading "?" is not removed: pass the URL's query.
FormPairs parse_form_urlencoded(std::string_view input);

// "name=value" pairs joined with "&", each side encoded with the FormUrlencoded set and
// spaces written as "+". Text that is not well-formed UTF-8 is first repaired with U+FFFD.
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace vexaro
