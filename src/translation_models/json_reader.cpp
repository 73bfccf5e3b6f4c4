/*
 * Reads JSON text by pulling: the caller asks for the value it expects, and the reader moves one
 * position, pos_, forward through the text. Objects are read with begin_object and then next_key
 * until it returns false, arrays with begin_array and has_next, and the caller must read or skip
 * one value after each true. first_in_container_ holds one flag per open container and tells
 * whether a comma is due. An error is thrown as JsonError with its line and column, and finish,
 * called last, rejects leftover text.
 */
#include "translation_models/json_reader.h"

namespace vexaro::translation_models {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects a code point up to 0x10FFFF that is no surrogate, which read_string ensures before
// calling. The lead byte holds the top bits and each following byte six more: 0x20AC becomes E2 82
// AC.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void JsonReader::fail(const std::string& message) {
  std::size_t line = 1, column = 0;
  // The byte at pos_ is counted as well, so columns start at 1: in "[1,]" the trailing comma error
  // has pos_ 3 and reports column 4. Columns count bytes, not characters, and at the end of the
  // text the last byte is the one reported.
  const std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw JsonError(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

char JsonReader::next_char() {
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  return text_[pos_++];
}

// Consumes only whitespace, so it can be called repeatedly. The first byte alone decides the kind:
// "nope" is reported as Null here and fails later in expect_literal.
JsonReader::Kind JsonReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Kind::End;
  switch (text_[pos_]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      fail("expected value");
  }
}

void JsonReader::enter() {
  // The limit itself is still allowed; one level more fails. This also bounds the recursion of
  // skip_value, which would otherwise grow with the input.
  if (++depth_ > max_depth_) fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
}

void JsonReader::begin_object() {
  if (peek() != Kind::Object) fail_type("a map");
  ++pos_;
  enter();
  first_in_container_.push_back(1);
}

// On true, pos_ stands just past the colon and the caller must consume the value; left unread, it
// would be found where the next call wants a comma. On false, the closing brace is consumed and
// the container's flag is gone, so a further call would act on the enclosing container.
bool JsonReader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] == '}') {
    ++pos_;
    leave();
    first_in_container_.pop_back();
    return false;
  }
  if (!first_in_container_.back()) {
    if (text_[pos_] != ',') fail("expected `,` or `}`");
    ++pos_;
    skip_ws();
    // Without this test "{"a":1,}" would still fail, but with the less helpful message that a key
    // must be a string.
    if (pos_ < text_.size() && text_[pos_] == '}') fail("trailing comma");
  }
  first_in_container_.back() = 0;
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != '"') fail("key must be a string");
  key = read_string();
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != ':') fail("expected `:`");
  ++pos_;
  return true;
}

void JsonReader::begin_array() {
  if (peek() != Kind::Array) fail_type("a sequence");
  ++pos_;
  enter();
  first_in_container_.push_back(1);
}

// Only checks the separator, not the element: for "[,1]" it returns true, and the caller's read
// then fails on the comma. The same duty to consume one value after true holds as for next_key.
bool JsonReader::has_next() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    leave();
    first_in_container_.pop_back();
    return false;
  }
  if (!first_in_container_.back()) {
    if (text_[pos_] != ',') fail("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
  }
  first_in_container_.back() = 0;
  return true;
}

// Reads exactly four digits of either case, the highest first: "20aC" gives 0x20AC. The caller has
// already consumed the backslash and the u.
unsigned JsonReader::read_hex4() {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_++];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<unsigned>(c - 'A' + 10);
    else
      fail("invalid escape");
  }
  return v;
}

// Checks one multi-byte UTF-8 sequence whose lead byte was just consumed.
void JsonReader::check_utf8_sequence(unsigned char lead) {
  std::size_t extra;
  unsigned cp;
  // Leads 80 to C1 are refused at once: they are continuation bytes or could only start an
  // overlong two-byte form. That is why the overlong test below covers just the longer sequences.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    // Steps back onto the lead byte so that the error points at it.
    --pos_;
    fail("invalid unicode code point");
  }
  for (std::size_t i = 0; i < extra; ++i) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if ((c & 0xC0) != 0x80) fail("invalid unicode code point");
    cp = (cp << 6) | (c & 0x3F);
    ++pos_;
  }
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  // These values have well-formed bytes but are no valid code points: E0 80 80 is an overlong
  // zero, ED A0 80 is the surrogate 0xD800, and F4 90 80 80 gives 0x110000, one past the end.
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    --pos_;
    fail("invalid unicode code point");
  }
}

std::string JsonReader::read_string() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') fail_type("a string");
  ++pos_;
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') return out;
    // Raw line breaks and tabs inside a string end up here; they are accepted only as escapes.
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      const char e = next_char();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = read_hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          // Code points above 0xFFFF are written as two escapes, and half a pair has no UTF-8
          // form, so the second must follow directly. D83D with DE00 gives 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              fail("lone leading surrogate in hex escape");
            pos_ += 2;
            const unsigned low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The lead byte is already consumed, so the sequence starts one back. It is checked first and
    // then copied unchanged.
    const std::size_t start = pos_ - 1;
    check_utf8_sequence(c);
    out.append(text_.substr(start, pos_ - start));
  }
}

void JsonReader::expect_literal(std::string_view word) {
  skip_ws();
  // Checks no further than the word: "nullx" passes here, and the x is refused by the next
  // separator check or by finish.
  if (text_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs.
    std::size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    pos_ += i;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    fail("expected ident");
  }
  pos_ += word.size();
}

void JsonReader::read_null() {
  // Another kind of value gets the type error, while a misspelled null gets past peek and fails in
  // expect_literal at the wrong letter.
  if (peek() != Kind::Null) fail_type("null");
  expect_literal("null");
}

// Returns the number as written and converts nothing, so range and precision are the caller's
// concern. Whitespace is not skipped here; the callers reach it through peek, which has done so.
std::string JsonReader::scan_number() {
  const std::size_t start = pos_;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" fails.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    fail("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return std::string(text_.substr(start, pos_ - start));
}

// Skipped values are parsed in full, so malformed JSON in a part the caller ignores still raises
// an error.
void JsonReader::skip_value() {
  switch (peek()) {
    case Kind::Object: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      return;
    }
    case Kind::Array:
      begin_array();
      while (has_next()) skip_value();
      return;
    case Kind::String: (void)read_string(); return;
    case Kind::Number: (void)scan_number(); return;
    case Kind::True: expect_literal("true"); return;
    case Kind::False: expect_literal("false"); return;
    case Kind::Null: expect_literal("null"); return;
    case Kind::End: fail("EOF while parsing a value");
  }
}

void JsonReader::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters");
}

// Looks ahead for an error message and puts the reader's state back afterwards. If the value is
// itself malformed, such as an unfinished string, that error is thrown instead of a description.
std::string JsonReader::describe_next() {
  const std::size_t saved = pos_;
  const std::size_t saved_depth = depth_;
  const std::string saved_flags = first_in_container_;
  std::string what;
  switch (peek()) {
    case Kind::Object: what = "map"; break;
    case Kind::Array: what = "sequence"; break;
    case Kind::String: what = "string \"" + read_string() + "\""; break;
    case Kind::Number: {
      const std::string n = scan_number();
      // A fraction or exponent makes it floating point whatever its value: "12" is an integer,
      // "1e3" is not.
      what = (n.find_first_of(".eE") == std::string::npos ? "integer " : "floating point ") + n;
      break;
    }
    case Kind::True: what = "boolean true"; break;
    case Kind::False: what = "boolean false"; break;
    case Kind::Null: what = "null"; break;
    case Kind::End: what = "end of input"; break;
  }
  pos_ = saved;
  depth_ = saved_depth;
  first_in_container_ = saved_flags;
  return what;
}

void JsonReader::fail_type(std::string_view expected) {
  const std::string what = describe_next();
  // describe_next has restored pos_, possibly to whitespace before the value; skipping it makes
  // the position that of the value itself. Calling begin_object on " [1]" reports a sequence where
  // a map was expected, at column 2.
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  fail("invalid type: " + what + ", expected " + std::string(expected));
}

}  // namespace vexaro::translation_models
