// The one UTF-8 decoder and what is built on it.
#include <gtest/gtest.h>

#include "support/unicode.h"

namespace vexaro {
namespace {

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: ill-formed
    char32_t code_point;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE2\x97\x8F", 3, U'\u25CF'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x97", 0, 0},          // cut short
      {"\x80", 0, 0},              // a continuation byte alone
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(c.bytes, 0, cp), c.length) << c.bytes;
    if (c.length) {
      EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
  }
}

TEST(Utf8, RepairAndWhiteSpace) {
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x97\x8F text"));
  EXPECT_FALSE(is_valid_utf8("bad \xE2\x97 cut"));
  // One U+FFFD for each maximal ill-formed part, as the WHATWG decoder does.
  EXPECT_EQ(to_valid_utf8("a\xE2\x97z\xF0\x80\x80\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 x \xE2\x80\xA9"), "x");
  EXPECT_TRUE(is_unicode_white_space(U'\u3000'));
  EXPECT_FALSE(is_unicode_white_space(U'\u200B'));  // zero width space is not White_Space
}

TEST(Utf8, SplitsAtRunsOfWhiteSpace) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    std::size_t max_words;
    Words words;
  } cases[] = {
      {"GET /a HTTP/1.1", 10, {"GET", "/a", "HTTP/1.1"}},
      {" \t GET\xE2\x80\x83/a\xC2\x85 ", 10, {"GET", "/a"}},  // em space, next line
      {"GET /a HTTP/1.1", 2, {"GET", "/a"}},
      {"GET /a", 2, {"GET", "/a"}},
      {"GET", 2, {"GET"}},
      {"", 2, {}},
      {" \r\n", 2, {}},
      {"a b", 0, {}},
      // Bytes that are not UTF-8 are part of a word; U+200B is not White_Space.
      {"G\xFF\xE2\x80 x\xE2\x80\x8By", 5, {"G\xFF\xE2\x80", "x\xE2\x80\x8By"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_unicode_white_space(c.text, c.max_words), c.words) << c.text;
  EXPECT_EQ(split_unicode_white_space("a  b c").size(), 3u);
}

}  // namespace
}  // namespace vexaro
