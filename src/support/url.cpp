/*
 * Parses URLs along the lines of the WHATWG URL standard, serializes them, and reads and writes
 * form data. parse_url hands its text to run_parser, a state machine that fills a Record byte by
 * byte; url_from then turns the Record into a Url and builds its href. Host text goes through
 * parse_host, which chooses between IPv6, opaque hosts, and domains that pass domain_to_ascii and
 * may prove to be IPv4 addresses. A base Url is first split back into a Record, so that a relative
 * reference can edit its path segments. Failures come back as error results with fixed messages,
 * and no state outlives a call.
 */
#include "support/url.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/unicode.h"

namespace vexaro {
namespace {

// Several checks share one message, so a message tells the kind of failure and not the exact check
// that found it.
constexpr char kErrNoBase[] = "relative URL without a base";
constexpr char kErrOpaqueBase[] = "relative URL with a cannot-be-a-base base";
constexpr char kErrEmptyHost[] = "empty host";
constexpr char kErrPort[] = "invalid port number";
constexpr char kErrIpv4[] = "invalid IPv4 address";
constexpr char kErrIpv6[] = "invalid IPv6 address";
constexpr char kErrDomainChar[] = "invalid domain character";
constexpr char kErrIdn[] = "invalid international domain name";
constexpr char kErrHostChar[] = "invalid host character";

// ---------------------------------------------------------------------------------------
// Character classes

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// These tests take an int so that the parser's end mark, -1, can be passed in; it matches none of
// the ranges.
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for characters that is_ascii_hex accepts; other input gives a meaningless number and
// no error.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only s is lowered, so the prefix must be given in lower case or its capitals can never match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a domain after percent-decoding. A "%" still present then is refused, whereas an
// opaque host may keep its "%" because is_forbidden_host_char does not list it.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Most sets are built on a smaller one: Userinfo contains Path, which contains Query. A character
// added to an inner set therefore spreads to those that call it. "%" is in none of the sets up to
// Userinfo, so escapes already present in a URL survive parsing; Component adds it through the
// range "$" to "&", so encoding with that set turns "%" into "%25".
bool in_encode_set(unsigned char c, PercentEncodeSet set) {
  // Controls, DEL and bytes of multi-byte UTF-8 sequences are encoded whatever the set, so the
  // cases below decide about printable ASCII only.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return in_encode_set(c, PercentEncodeSet::Query) || c == '\'';
    case PercentEncodeSet::Path:
      return in_encode_set(c, PercentEncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      return in_encode_set(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case PercentEncodeSet::Component:
      return in_encode_set(c, PercentEncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case PercentEncodeSet::FormUrlencoded:
      return in_encode_set(c, PercentEncodeSet::Component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    case PercentEncodeSet::Unreserved:
      // This set works the other way round: it names the characters that are kept, and everything
      // else is encoded.
      return !is_ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~';
  }
  return true;
}

// Works on single bytes, so a non-ASCII character becomes one escape per byte: "é", the bytes C3
// A9, gives "%C3%A9".
void append_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

// ---------------------------------------------------------------------------------------
// UTF-8 <-> code points (input is well-formed UTF-8 here)

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode_utf8(s, i, cp);
    if (len == 0) cp = 0xFFFD, len = 1;  // callers pass repaired text; a stray byte reads as U+FFFD
    out += cp;
    i += len;
  }
  return out;
}

// Expects a code point that UTF-8 can carry; neither surrogates nor values above U+10FFFF are
// checked here. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

// ---------------------------------------------------------------------------------------
// Punycode (RFC 3492)

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
// kMaxInt is half the range of the 32-bit type. The checks against it come before values grow, so
// the unsigned arithmetic never wraps unnoticed.
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128, kMaxInt = 0x7FFFFFFF;

// Sets the bias for the next number from the size of the last delta, so that numbers of similar
// size take few digits. Encoder and decoder must call it with the same values at the same points,
// or they drift apart. The first delta is divided by 700 instead of 2, because it also covers the
// jump from 128 up to the script in use.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The lowest value a digit at position k may have without ending the number, held between 1 and
// 26. With the initial bias of 72, positions 36 and 72 give 1, and position 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Writes the ASCII characters first, then a "-" if there were any, then one variable-length number
// per remaining character. "bücher" gives "bcher-kva". The caller puts "xn--" in front. Returns
// nothing when a delta would overflow.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    // Starts above the last code point and drops to the smallest one not yet handled. One exists,
    // since handled is still below the input's length.
    std::uint32_t m = 0x10FFFF + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Tested by division, because the product on the next line could already have overflowed. For
    // "bücher" the values are m = 252, n = 128 and handled = 5, so delta becomes 124 * 6 = 744.
    if ((m - n) > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // Each character below n is a position the decoder steps over. In "bücher" the "b" before
      // the "ü" raises delta from 744 to 745.
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      // Writes delta with the least significant digit first; a digit below its threshold ends the
      // number. For 745: at k = 36 the digit is 1 + 744 % 35 = 10, "k", leaving 21; at k = 72 it
      // is 1 + 20 = 21, "v", leaving 0; 0 is below 26, so "a" ends it.
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += encode_digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Every occurrence of n has been written, so counting goes on from the next code point with
    // one step added to delta.
    ++delta;
    ++n;
  }
  return out;
}

// Reverses punycode_encode: the text before the last "-" is copied, and each number after it tells
// which code point to insert and where. Takes the label without its "xn--". Returns nothing for a
// bad digit, a number cut short, an overflow or a value that is no Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  const size_t dash = input.rfind('-');
  size_t in = 0;
  if (dash != std::string_view::npos) {
    for (size_t i = 0; i < dash; ++i) out += static_cast<unsigned char>(input[i]);
    in = dash + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      // The input ended inside a number, as no digit below its threshold has been seen yet.
      if (in >= input.size()) return std::nullopt;
      const char c = input[in++];
      std::uint32_t digit;
      if (is_ascii_digit(c)) digit = static_cast<std::uint32_t>(c - '0' + 26);
      else if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A');
      else return std::nullopt;
      // Checked before multiplying, so that i stays within kMaxInt.
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // The length counts the character about to be inserted, because it may go in any gap, the one
    // at the end included.
    const auto len = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > kMaxInt - n) return std::nullopt;
    // i counts positions over the whole string, and each full pass raises the code point by one.
    // In "bcher-kva" the number is 745 and len is 6: 745 / 6 = 124 makes n 252, "ü", and 745 % 6 =
    // 1 puts it after the "b".
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next number counts from behind the character just inserted, as the encoder's delta does.
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Domain to ASCII: the mapping and validity rules of UTS #46 (non-transitional,
// CheckHyphens off, STD3 rules off), approximated with GLib's Unicode data: case folding
// plus NFKC stands in for the mapping table, general categories decide what is disallowed,
// and a coarse bidirectional class drives the rules for right-to-left labels.

struct GFreeDeleter {
  // GLib allocated the string, so g_free has to release it, not delete.
  void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// GLib stops at a NUL, so text is handed over NUL-free piece by piece (a NUL neither
// composes nor folds with its neighbours).
template <class F>
std::string by_nul_free_pieces(std::string_view s, F&& transform) {
  std::string out;
  // The bound is inclusive so that text ending in a NUL finishes normally. "a", NUL, "b" gives two
  // calls of transform with the NUL put back between them.
  for (size_t start = 0; start <= s.size();) {
    const size_t nul = std::min(s.find('\0', start), s.size());
    if (nul > start) {
      GCharPtr piece(transform(s.data() + start, static_cast<gssize>(nul - start)));
      // The GLib normalizer returns null for text that is not valid UTF-8; such a piece adds
      // nothing to the result.
      if (piece) out += piece.get();
    }
    if (nul < s.size()) out += '\0';
    start = nul + 1;
  }
  return out;
}

std::string normalize(std::string_view s, GNormalizeMode mode) {
  return by_nul_free_pieces(s, [mode](const gchar* p, gssize n) { return g_utf8_normalize(p, n, mode); });
}

std::string casefold(std::string_view s) { return by_nul_free_pieces(s, g_utf8_casefold); }

// Code points that mapping drops without a trace: a soft hyphen typed into a name leaves the same
// name as without it. The test comes before is_disallowed in map_code_point, since several of
// these belong to the format category, which is refused there.
bool is_ignored(char32_t c) {
  return c == 0xAD || c == 0x34F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B || c == 0x2060 ||
         c == 0x2064 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// Kept as they are in non-transitional processing.
bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

// Used on the input of the mapping and again on its output. ASCII passes here, because characters
// that a host may not hold are refused later, in parse_host.
bool is_disallowed(char32_t c) {
  if (c < 0x80) return false;
  if (c == 0xFFFC || c == 0xFFFD) return true;
  // Kept disallowed for compatibility with the first IDNA: capitals whose small letters came
  // later (Cyrillic palochka, Georgian Asomtavruli, turned F, reversed C) and the Hangul fillers.
  if (c == 0x4C0 || (c >= 0x10A0 && c <= 0x10C5) || c == 0x2132 || c == 0x2183) return true;
  if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0) return true;
  if (c >= 0x2FF0 && c <= 0x2FFF) return true;  // ideographic description characters
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      // Joiners and some ignored characters have the format category as well, so the categories
      // alone would refuse too much.
      return !is_ignored(c) && !is_deviation(c);
    default:
      return false;
  }
}

// Appends the mapping of one code point; false when it is disallowed.
bool map_code_point(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out += static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
    return true;
  }
  if (is_ignored(c)) return true;
  // The ideographic and full-width full stops act as label separators. They become "." here,
  // before domain_to_ascii splits the text into labels.
  if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
    out += U'.';
    return true;
  }
  if (is_deviation(c)) {
    out += c;
    return true;
  }
  if (is_disallowed(c)) return false;
  // Cherokee maps to its capitals, the opposite of case folding.
  if (c >= 0x13A0 && c <= 0x13F5) {
    out += c;
    return true;
  }
  if ((c >= 0x13F8 && c <= 0x13FD) || (c >= 0xAB70 && c <= 0xABBF)) {
    // Both small-letter ranges lie at a fixed distance from their capitals: U+AB70 becomes U+13A0,
    // and U+13F8 becomes U+13F0.
    out += c >= 0xAB70 ? c - 0xAB70 + 0x13A0 : c - 8;
    return true;
  }
  std::string one;
  append_utf8(one, c);
  // Normalized before folding so that compatibility forms fold too, and once more after it because
  // folding can leave text that is not normalized. Full-width "Ａ" becomes "A", then "a".
  const std::u32string mapped = utf8_to_u32(normalize(casefold(normalize(one, G_NORMALIZE_NFKC)), G_NORMALIZE_NFKC));
  for (char32_t m : mapped) {
    // Spaces other than U+0020 that survive the mapping (ogham space mark) are disallowed,
    // and so is anything whose mapping would bring in a label separator ("⒈" is "1.").
    if (is_disallowed(m) || (m != U' ' && g_unichar_type(m) == G_UNICODE_SPACE_SEPARATOR)) return false;
    if (m == U'.' || m == 0x3002) return false;
    out += m;
  }
  return true;
}

// A code point is valid in a finished label when the mapping leaves it unchanged. This refuses
// labels whose decoded Punycode holds capitals or full-width letters, which mapping would have
// replaced. ASCII is answered directly, and only its capitals fail.
bool is_valid_code_point(char32_t c) {
  if (c < 0x80) return !(c >= 'A' && c <= 'Z');
  if (is_deviation(c)) return true;
  std::u32string mapped;
  return map_code_point(c, mapped) && mapped.size() == 1 && mapped[0] == c;
}

// A coarse bidirectional class, enough for the rules on right-to-left labels.
enum class Bidi { Strong, RightToLeft, EuropeanNumber, ArabicNumber, NonSpacingMark, Neutral };

// The order of the tests matters. Arabic digits such as U+0661 and the marks of these scripts lie
// inside the right-to-left blocks, so they must be recognized before the block test claims them.
Bidi bidi_class(char32_t c) {
  if (is_ascii_digit(static_cast<int>(c)) || (c >= 0x6F0 && c <= 0x6F9) || c == 0xB2 || c == 0xB3 || c == 0xB9)
    return Bidi::EuropeanNumber;
  if ((c >= 0x600 && c <= 0x605) || (c >= 0x660 && c <= 0x669) || c == 0x66B || c == 0x66C || c == 0x6DD ||
      c == 0x890 || c == 0x891 || c == 0x8E2 || (c >= 0x10D30 && c <= 0x10D39) || (c >= 0x10E60 && c <= 0x10E7E))
    return Bidi::ArabicNumber;
  const GUnicodeType type = g_unichar_type(c);
  if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK) return Bidi::NonSpacingMark;
  const bool rtl_block = (c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
                         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
  if (rtl_block) {
    if (c == 0x60C || c == 0x609 || c == 0x60A || c == 0x66A) return Bidi::Neutral;
    return Bidi::RightToLeft;
  }
  switch (type) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_DECIMAL_NUMBER:
      return Bidi::Strong;
    default:
      return Bidi::Neutral;
  }
}

// The rules for labels with right-to-left characters, as the reference parser (Node's URL)
// applies them. A label that starts with a right-to-left character, a number or a neutral
// holds no left-to-right letter, ends (before any marks) right-to-left or with a number,
// and does not mix European and Arabic digits. A label that starts with a left-to-right
// letter may hold a right-to-left character or Arabic digit only as its last (non-mark)
// character; that is looser than RFC 5893, which the reference does not enforce there.
bool passes_bidi_rules(std::u32string_view label) {
  // Labels without any right-to-left character or Arabic digit skip the rules, so ordinary names
  // are not restricted by them.
  const bool has_rtl = std::any_of(label.begin(), label.end(), [](char32_t c) {
    const Bidi b = bidi_class(c);
    return b == Bidi::RightToLeft || b == Bidi::ArabicNumber;
  });
  if (!has_rtl) return true;
  size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == Bidi::NonSpacingMark) --end;
  if (end == 0) return false;
  if (bidi_class(label[0]) == Bidi::Strong) {
    // Stops before the last character that is no mark, the one place where a right-to-left
    // character may follow a left-to-right start.
    for (size_t i = 0; i + 1 < end; ++i) {
      const Bidi b = bidi_class(label[i]);
      if (b == Bidi::RightToLeft || b == Bidi::ArabicNumber) return false;
    }
    return true;
  }
  bool european = false, arabic = false;
  for (char32_t c : label) {
    const Bidi b = bidi_class(c);
    if (b == Bidi::Strong) return false;
    european |= b == Bidi::EuropeanNumber;
    arabic |= b == Bidi::ArabicNumber;
  }
  const Bidi last = bidi_class(label[end - 1]);
  // Only Neutral has to be excluded at the end: the loop has already refused Strong, and the marks
  // were stepped over.
  return !(european && arabic) && last != Bidi::Neutral;
}

// Checks a label in its Unicode form, whether it was typed that way or decoded from Punycode. An
// empty label passes, so "a." keeps its final dot.
bool is_valid_label(std::u32string_view label) {
  if (label.empty()) return true;
  const std::string utf8 = u32_to_utf8(label);
  // Typed text was normalized by the caller, so this matters for decoded Punycode, which could
  // otherwise spell one name in several ways.
  if (normalize(utf8, G_NORMALIZE_NFC) != utf8) return false;
  // A decoded label that again begins with "xn--" would be ambiguous, so it is refused.
  if (label.size() >= 4 && label.substr(0, 4) == U"xn--") return false;
  if (g_unichar_ismark(label[0])) return false;
  for (size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    // A "." can appear only through decoding, as typed text has been split at its dots by now.
    if (c == U'.' || !is_valid_code_point(c)) return false;
    // Joiners are allowed only right after a virama.
    if ((c == 0x200C || c == 0x200D) && (i == 0 || g_unichar_combining_class(label[i - 1]) != 9)) return false;
  }
  return passes_bidi_rules(label);
}

// Turns a domain into its lower-case ASCII form. Pure ASCII without an "xn--" label is lowered and
// returned at once. Other text is mapped, normalized to NFC and split at dots, and each label is
// checked and, if it is not ASCII, encoded. The result may still hold characters that are
// forbidden in a host; parse_host tests for them.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_ace_label = false;
  // The test goes label by label, since "xn--" counts only at the start of one. The inclusive
  // bound lets the empty label after a final dot take its turn.
  for (size_t start = 0; start <= domain.size();) {
    const size_t dot = std::min(domain.find('.', start), domain.size());
    if (starts_with_ci(std::string_view(domain).substr(start, dot - start), "xn--")) has_ace_label = true;
    start = dot + 1;
  }
  if (ascii && !has_ace_label) {
    if (domain.empty()) return make_error(kErrIdn);
    return ascii_lowercase(domain);
  }

  std::u32string mapped;
  // One disallowed code point fails the whole domain. Ignored ones vanish, so the mapped text can
  // be shorter than the input or even empty.
  for (char32_t c : utf8_to_u32(domain))
    if (!map_code_point(c, mapped)) return make_error(kErrIdn);
  const std::u32string normalized = utf8_to_u32(normalize(u32_to_utf8(mapped), G_NORMALIZE_NFC));

  std::string result;
  for (size_t start = 0; start <= normalized.size();) {
    const size_t dot = std::min(normalized.find(U'.', start), normalized.size());
    const std::u32string_view label = std::u32string_view(normalized).substr(start, dot - start);
    if (start > 0) result += '.';
    if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
      std::string ace;
      for (char32_t c : label) {
        if (c >= 0x80) return make_error(kErrIdn);
        ace += static_cast<char>(c);
      }
      // The Punycode is decoded only to check it; the label goes into the result as it was mapped,
      // not encoded again.
      const auto decoded = punycode_decode(std::string_view(ace).substr(4));
      if (!decoded || decoded->empty() || !is_valid_label(*decoded)) return make_error(kErrIdn);
      result += ace;
    } else {
      if (!is_valid_label(label)) return make_error(kErrIdn);
      if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
        result += u32_to_utf8(label);
      } else {
        const auto encoded = punycode_encode(label);
        if (!encoded) return make_error(kErrIdn);
        result += "xn--" + *encoded;
      }
    }
    start = dot + 1;
  }
  // Catches domains made up of ignored characters alone, such as a single soft hyphen.
  if (result.empty()) return make_error(kErrIdn);
  return result;
}

// ---------------------------------------------------------------------------------------
// IPv4

// A number of an IPv4 address: decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values are capped at 2^40: anything above 2^32 fails the address anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" does not come here and stays decimal. "08" does, and its 8 is no octal digit, so
    // it is not a number.
    s.remove_prefix(1);
    radix = 8;
  }
  // "0x" with nothing after it skips the loop and counts as 0.
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, 1ULL << 40);
  }
  return value;
}

// Returns at least one part, an empty one for empty text, so callers may use back() without a
// check. "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error(kErrIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error(kErrIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return make_error(kErrIpv4);
  // With n parts the last one covers 5 - n bytes: below 256 for four parts, below 2^24 for two,
  // below 2^32 for one.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return make_error(kErrIpv4);
  std::uint64_t address = numbers.back();
  // The leading numbers take the top bytes. For "127.1" that is 1 + (127 << 24), which reads
  // 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// IPv6

Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Returns -1 past the end, so the code can look ahead without a bounds check. The unsigned cast
  // keeps a byte of 0xFF from looking like that mark.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const Error fail = make_error(kErrIpv6);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The "::" takes up one group itself, so piece moves past it. Groups read later are shifted to
    // the end once the input is used up.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zero groups each one stands for.
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      // The digits just read belong to a dotted IPv4 tail, so they are read again as decimal.
      p -= length;
      // The tail fills two groups, so it can start at group 6 at the latest.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail;
        }
        if (!is_ascii_digit(at(p))) return fail;
        while (is_ascii_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) v4 = number;
          else if (*v4 == 0) return fail;
          else v4 = *v4 * 10 + number;
          if (*v4 > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a group that never comes. "1::" is no such case,
      // because its second colon is handled at the top of the loop.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups read after "::" to the end and leaves zeros in the gap. For "1::2",
    // compress is 2 and piece is 3, so one swap exchanges address[2] with address[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }

  // Serialize, replacing the first longest run of two or more zero pieces with "::".
  std::optional<size_t> zeros_at;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best starts at 1, so a single zero group is written out, and the strict comparison keeps the
    // first of two equally long runs.
    if (j - i > best) best = j - i, zeros_at = i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (zeros_at && i == *zeros_at) {
      // After an earlier group one colon has already been written, so a second completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      // Steps to the last group of the run; the loop's own increment then moves past it.
      i += best - 1;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    unsigned v = address[i];
    // The body runs at least once, so a lone zero group is written as "0".
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------------------
// Hosts

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input[0] == '[') {
    // A lone "[" fails here too, since it is its own last character; the length is therefore at
    // least 2 below.
    if (input.back() != ']') return make_error(kErrIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return make_error(kErrHostChar);
    return percent_encode(input, PercentEncodeSet::C0Control);
  }
  // Decoding comes before the mapping, so that "ex%41mple" and "example" give the same host, and
  // repair follows because decoded bytes need not be valid UTF-8.
  auto ascii = domain_to_ascii(to_valid_utf8(percent_decode(input)));
  if (!ascii) return ascii;
  // Has to follow the mapping, which can bring forbidden characters in: full-width "／" becomes
  // "/", which would otherwise end the host when the serialized URL is parsed again.
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return make_error(kErrDomainChar);
  // Tested on the ASCII form, so full-width digits count as numbers too.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------------------
// The parser

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter and its ":" or "|" must end the segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The escaped spellings count as dots because Path encoding leaves "%" alone, so "%2e" is still in
// the segment at this point.
bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && starts_with_ci(s, "%2e")); }

bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lowercase(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The URL while it is being parsed: the path as a list of segments, or opaque.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// Splits a finished Url into a Record for use as a base. It relies on a non-empty list path
// starting with "/": "/a/" gives "a" and "", and "/" gives one empty segment, so url_from would
// write the same path again.
Record record_from(const Url& url) {
  Record r;
  r.scheme = url.scheme;
  r.username = url.username;
  r.password = url.password;
  r.host = url.host;
  r.port = url.port;
  r.query = url.query;
  r.fragment = url.fragment;
  r.opaque = url.opaque_path;
  if (url.opaque_path) {
    r.opaque_path = url.path;
  } else if (!url.path.empty()) {
    // A serialized list path is "/" + segments joined by "/"; segments never hold a "/".
    for (size_t start = 1;;) {
      const size_t slash = url.path.find('/', start);
      if (slash == std::string::npos) {
        r.path.push_back(url.path.substr(start));
        break;
      }
      r.path.push_back(url.path.substr(start, slash - start));
      start = slash + 1;
    }
  }
  return r;
}

// Takes the Record by value and moves its strings out. href is put together from the finished
// fields, so it matches them at this moment; it does not follow later changes to them.
Url url_from(Record r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.host = std::move(r.host);
  url.port = r.port;
  url.opaque_path = r.opaque;
  if (r.opaque) {
    url.path = std::move(r.opaque_path);
  } else {
    for (const auto& segment : r.path) url.path += "/" + segment;
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);

  std::string& href = url.href;
  href = url.scheme + ":";
  if (url.host) {
    href += "//";
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      if (!url.password.empty()) href += ":" + url.password;
      href += "@";
    }
    href += *url.host;
    if (url.port) href += ":" + std::to_string(*url.port);
  } else if (!r.opaque && r.path.size() > 1 && r.path[0].empty()) {
    // Without a host, a path that starts with an empty segment would put "//" after the scheme and
    // read back as a host. The "/." prevents that: segments "" and "b" under scheme "a" give
    // "a:/.//b", which parses to the same path again.
    href += "/.";
  }
  href += url.path;
  if (url.query) href += "?" + *url.query;
  if (url.fragment) href += "#" + *url.fragment;
  return url;
}

// What the parser expects at the current byte. Several states only look at that byte, choose the
// next state and step back, so the same byte is then read again under the new state.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

// Runs the state machine over the cleaned text. The loop advances pointer after each step, so
// "--pointer" in a state means that the next state sees the same byte. End of input is handed to
// the states as kEof, which lets them finish their buffer. The first error ends the run, and no
// partly filled Url gets out.
Result<Url> run_parser(std::string_view raw, const Url* base_url) {
  // Trim C0 controls and spaces at both ends, then drop every tab and newline.
  std::string input = to_valid_utf8(raw);
  {
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    input = input.substr(b, e - b);
    std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  }

  std::optional<Record> base_storage;
  if (base_url) base_storage = record_from(*base_url);
  const Record* base = base_storage ? &*base_storage : nullptr;

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // The unsigned cast matters: a signed byte of 0xFF would equal kEof and end the URL early.
  auto char_at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
  };
  auto from = [&](std::ptrdiff_t i) -> std::string_view {
    return i < size ? std::string_view(input).substr(static_cast<size_t>(i)) : std::string_view();
  };

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = char_at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            // The File state handles all slashes and any base itself, so this test precedes the
            // general tests for special schemes.
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            // With a base of the same scheme, "http:x" is a relative reference. Without one, the
            // same text names the host "x".
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (char_at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          // What was read was no scheme, as in "a/b". The pointer is set so that the loop's
          // increment lands on the first byte, and the text is read again as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (!base) return make_error(kErrNoBase);
        // An opaque path has no segments to resolve against, so only a fragment can be added to
        // such a base.
        if (base->opaque && c != '#') return make_error(kErrOpaqueBase);
        if (base->opaque) {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && char_at(pointer + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      // base is set whenever this state is reached: NoScheme has checked it, and the scheme
      // comparison requires it.
      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // The base's last segment is its file name and gives way: "c" against "/a/b" leaves
            // "a", then adds "c".
            url.shorten_path();
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash replaces the path and keeps the base's authority. The query was never
          // copied on this route.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && char_at(pointer + 1) == '/') ++pointer;
        else --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials. In "a@b@h" the second "@" makes
          // the buffer "%40b", so the username becomes "a%40b" and the host is "h".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ":" separates username and password; later ones are encoded into the
            // password. The flag stays set across several "@".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return make_error(kErrEmptyHost);
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return make_error(kErrEmptyHost);
          auto host = parse_host(buffer, url.special());
          if (!host) return make_error(host.error());
          url.host = std::move(host).value();
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // The byte that ended the host is read again by PathStart. At the end of input this step
          // back also keeps the loop running for one more round.
          --pointer;
          if (url.special() && buffer.empty()) return make_error(kErrEmptyHost);
          auto host = parse_host(buffer, url.special());
          if (!host) return make_error(host.error());
          url.host = std::move(host).value();
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits fails before the 32-bit number
              // can wrap.
              if (port > 65535) return make_error(kErrPort);
            }
            const auto dflt = default_port(url.scheme);
            if (dflt && *dflt == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return make_error(kErrPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with its own drive letter replaces the base's whole path;
            // others only lose the last segment.
            if (!starts_with_windows_drive_letter(from(pointer))) url.shorten_path();
            else url.path.clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from(pointer)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return make_error(host.error());
            // "localhost" is stored as an empty host, so both spellings of a local file URL become
            // equal.
            url.host = *host == "localhost" ? std::string() : std::move(host).value();
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A closing ".." or "." names a directory, so an empty segment keeps the final slash:
            // "/a/b/.." leaves "a" and "", which is "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Rewrites "C|" as "C:" so that the later drive-letter tests and shorten_path
            // recognize it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is collected whole and encoded at its end. url.query is set by every
          // transition into this state, so it can be dereferenced; the same holds for url.fragment
          // in the Fragment state.
          url.query->append(percent_encode(
              buffer, url.special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query));
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), PercentEncodeSet::Fragment);
        break;
    }
    // The run ends when the pointer (after any step back) rests on the end of input.
    if (pointer >= size) break;
  }
  return url_from(std::move(url));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public interface

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// A set port is by construction not the scheme's default, so parsed URLs of one origin give equal
// strings. A blob URL takes the origin of the http or https URL in its path. Anything without a
// usable origin gives "null", so two equal "null" results do not prove a common origin.
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse_url(std::string_view input, const Url* base) { return run_parser(input, base); }

// The plus test comes first, because the form set would turn the space into "%20".
std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (space_as_plus && c == ' ') out += '+';
    else append_encoded(out, static_cast<unsigned char>(c), set);
  }
  return out;
}

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "file") return std::nullopt;
  if (parsed->host && !parsed->host->empty() && *parsed->host != "localhost") return std::nullopt;
  std::string path = percent_decode(parsed->path);
  // Checked after decoding, since "%00" turns into a NUL only then, and system calls would cut the
  // path short at it.
  if (has_nul(path)) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Skips empty pieces and splits each other piece at its first "=". "a=b&&c" gives ("a", "b") and
// ("c", "").
FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  for (size_t start = 0; start <= input.size();) {
    const size_t amp = std::min(input.find('&', start), input.size());
    const std::string_view piece = input.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Pluses are replaced before decoding, so that an escaped "%2B" still comes out as a real "+".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.emplace_back(to_valid_utf8(percent_decode(name)), to_valid_utf8(percent_decode(value)));
  }
  return pairs;
}

std::string url_for_log(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return std::string(text.substr(0, text.find_first_of("?#")));
  const Url& url = *parsed;
  // Rebuilt from the parsed fields and not cut from href, so that username, password, query and
  // fragment are left out.
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//" + *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.starts_with("//")) {
    out += "/.";
  }
  return out + url.path;
}

// Names and values are repaired before encoding, so the output decodes to valid UTF-8. The "=" is
// written for empty values as well: ("c", "") gives "c=".
std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i > 0) out += '&';
    out += percent_encode(to_valid_utf8(name), PercentEncodeSet::FormUrlencoded, true);
    out += '=';
    out += percent_encode(to_valid_utf8(value), PercentEncodeSet::FormUrlencoded, true);
  }
  return out;
}

}  // namespace vexaro
