/*
 * Decodes, checks, repairs, trims, splits and shortens text held as UTF-8 bytes. decode_utf8 does
 * the byte work for the functions that check, repair, trim and split: they advance by the length
 * it returns and treat 0 as ill-formed bytes. Repair then asks ill_formed_length how far to skip,
 * so the two must agree on which sequences are valid. Nothing is kept between calls.
 */
#include "support/unicode.h"

#include <cstdint>

namespace vexaro {
namespace {

}  // namespace

// The caller keeps i below s.size(), since the first byte is read unchecked. After a return of 0,
// cp may hold a half-built value.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The min test refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// Length of the longest prefix of a sequence at `i` that could still be valid,
// so that one U+FFFD replaces a maximal ill-formed subpart (WHATWG behaviour).
size_t ill_formed_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The second byte has a narrower range after four first bytes: below it E0 and F0 would be
    // overlong, above it ED would give a surrogate and F4 would pass U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t n = 1;
  for (size_t k = 0; k < need && i + n < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (k == 0 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++n;
  }
  return n;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = decode_utf8(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = decode_utf8(bytes, i, cp);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // E2 82 41 becomes one U+FFFD for the first two bytes, and the next round reads 41 as "A".
      // The length is at least 1, so the loop moves on.
      i += ill_formed_length(bytes, i);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  char32_t cp;
  size_t start = 0;
  while (start < text.size()) {
    const size_t n = decode_utf8(text, start, cp);
    if (n == 0 || !is_unicode_white_space(cp)) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Walks back over continuation bytes to a first byte. The sequence found there must end
    // exactly at end, otherwise trimming stops.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    const size_t n = decode_utf8(text, b, cp);
    if (n == 0 || b + n != end || !is_unicode_white_space(cp)) break;
    end = b;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text, std::size_t max_words) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size() && words.size() < max_words) {
    const std::size_t at = i;
    char32_t c = 0;
    const std::size_t length = decode_utf8(text, i, c);
    i += length ? length : 1;
    const bool space = length && is_unicode_white_space(c);
    if (space && in_word) {
      words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  // A word that reaches the end of the text has no space behind it to close it.
  if (in_word && words.size() < max_words) words.push_back(text.substr(start));
  return words;
}

std::string echoed(std::string_view text) {
  if (text.size() <= MAX_ECHOED_BYTES) return std::string(text);
  std::size_t cut = MAX_ECHOED_BYTES;
  // Back to the first byte of the sequence the cut falls in (at most three steps).
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace vexaro
