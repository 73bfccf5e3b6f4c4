#pragma once
// The one reader of JSON text that comes from outside (HTTP answers, state files, page
// arguments). It keeps every object member as written, a key given twice included, so
// each format decides what a repeat means (a refusal, or a field given twice); it notes
// where in the text each value ends, for errors that name their place; and it refuses
// containers nested deeper than a bound that fits the format.
//
// The tree is light: its scalars are plain values, so a reader of the tree alone includes
// no JSON library; parse_json and json_node_from_value, which deal in JSON values, need
// support/json.h where they are called.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/json_fwd.h"
#include "support/result.h"

namespace vexaro {

struct JsonNode {
  enum class Kind { Scalar, Array, Object };
  // A scalar as the JSON library reads it: a negative integer as std::int64_t, another
  // integer as std::uint64_t, any other number (a fraction, an exponent, an integer too
  // large for those) as double.
  using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;
  Kind kind = Kind::Scalar;
  Scalar scalar;                                          // null, boolean, number or string
  std::vector<JsonNode> items;                            // Array
  std::vector<std::pair<std::string, JsonNode>> members;  // Object, in order, repeats kept
  // Text offsets, for JsonReader::place: `start` just after a scalar or after a
  // container's opening bracket, `end` just after the value (its closing bracket).
  std::size_t start = 0;
  std::size_t end = 0;

  // Defined where JsonNode is complete: a vector of pairs holding JsonNode may not be
  // destroyed inside the class's own definition (clang with libstdc++ refuses it).
  JsonNode();
  JsonNode(const JsonNode&);
  JsonNode(JsonNode&&) noexcept;
  JsonNode& operator=(const JsonNode&);
  JsonNode& operator=(JsonNode&&) noexcept;
  ~JsonNode();

  bool is_string() const { return kind == Kind::Scalar && std::holds_alternative<std::string>(scalar); }
  bool is_null() const { return kind == Kind::Scalar && std::holds_alternative<std::nullptr_t>(scalar); }
  bool is_boolean() const { return kind == Kind::Scalar && std::holds_alternative<bool>(scalar); }
  // The text of a string, the value of a boolean (each only of such a node).
  const std::string& text() const { return std::get<std::string>(scalar); }
  bool boolean() const { return std::get<bool>(scalar); }
};

struct JsonReadOptions {
  // Arrays and objects nested deeper than this are refused (the outermost is level 1).
  std::size_t max_depth = 64;
  // A text with more values than this (scalars and containers alike) is refused as the
  // first one too many is met: each value costs a tree node of about a hundred bytes, so
  // a format that can be large bounds what a few bytes a value ("0,") may cost.
  std::size_t max_values = static_cast<std::size_t>(-1);
};

// Reads the whole text: one value, white space around it allowed, nothing else. Errors
// are the parser's own message without its tag ("parse error at line 1, column 2: syntax
// error while parsing value - invalid literal; last read: 'n'"), "recursion limit
// exceeded" with the place of the bracket that went too deep, or "too many values (more
// than N)" with the place of the first value too many. Error texts are valid UTF-8.
Result<JsonNode> read_json(std::string_view text, const JsonReadOptions& options = {});

// The same reading into a plain JSON value, for formats that need no places or repeats
// (of a key given twice, the later value stands). Containers nested deeper than
// `max_depth` are refused as they open, before anything of them is built: a value nested
// without bound costs neither stack nor memory. Errors as read_json.
Result<json> parse_json(std::string_view text, std::size_t max_depth);

// Whether an error of read_json or parse_json is the nesting bound's.
bool is_nesting_error(const std::string& error);

// The same tree for a value some other reader parsed (its repeated keys are already
// merged). Containers below `max_depth` levels are kept by kind alone, without contents.
JsonNode json_node_from_value(const json& value, std::size_t max_depth = JsonReadOptions{}.max_depth);

// " at line L column C" for a text offset: the line counted from 1, the column as the
// number of bytes before the offset on its line.
std::string json_place(std::string_view text, std::size_t offset);

// How a value is named in a type error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string json_unexpected(const JsonNode& node);

// Whether any object in the tree has a key more than once.
bool has_repeated_key(const JsonNode& node);

}  // namespace vexaro
