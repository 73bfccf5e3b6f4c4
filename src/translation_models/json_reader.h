#pragma once
// A strict pull reader of JSON text (RFC 8259) for documents that come from outside.
// Callers walk the document themselves, so a typed reader can reject a repeated field or
// a wrong type where it occurs, with the line and column of the fault. Strings must be
// well-formed UTF-8 and their escapes complete (no lone surrogates); nesting is bounded.
//
// Every fault throws JsonError; the typed reader built on top catches it once and turns
// it into an error value.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexaro::translation_models {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, True, False, Null, End };

  JsonReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  // The kind of the next value, after skipping white space (End: nothing is left).
  Kind peek();

  // Objects: begin_object(), then next_key(key) until it returns false. After each key
  // the caller reads or skips exactly one value.
  void begin_object();
  bool next_key(std::string& key);

  // Arrays: begin_array(), then has_next() before each element until it returns false.
  void begin_array();
  bool has_next();

  std::string read_string();
  void read_null();
  // Skips one value of any kind, checking it as strictly as the rest.
  void skip_value();

  // Only white space may follow the document.
  void finish();

  // "invalid type: <what the next value is>, expected <expected>" at the next value.
  [[noreturn]] void fail_type(std::string_view expected);
  // Fails with `message` and the current position.
  [[noreturn]] void fail(const std::string& message);
  // A short description of the next value without consuming it: `string "baseUrl"`,
  // `integer 5`, `floating point 1.5`, `boolean true`, `null`, `map`, `sequence`.
  std::string describe_next();

 private:
  void skip_ws();
  char next_char();  // consumes one byte, fails at the end of the text
  void expect_literal(std::string_view word);
  void enter();
  void leave() { --depth_; }
  std::string scan_number();
  unsigned read_hex4();
  void check_utf8_sequence(unsigned char lead);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // Containers opened and whether an element or member was read in them, for commas.
  std::string first_in_container_;
};

}  // namespace vexaro::translation_models
