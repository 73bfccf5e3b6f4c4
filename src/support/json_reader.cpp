/*
 * Turns JSON text into a JsonNode tree or a plain json value by letting nlohmann's SAX parser push
 * events into a builder. A CountingIterator feeds the parser and stores the offset reached in the
 * builder's `consumed`, from which places in the text are taken. A builder stops the parse by
 * setting `error` and returning false from an event, and the two entry points pass that text on.
 * Other functions convert a json value to a tree, name a node for an error, or look for repeated
 * keys.
 */
#include "support/json_reader.h"

#include <iterator>
#include <set>

#include "support/json.h"
#include "support/unicode.h"

namespace vexaro {

JsonNode::JsonNode() = default;
JsonNode::JsonNode(const JsonNode&) = default;
JsonNode::JsonNode(JsonNode&&) noexcept = default;
JsonNode& JsonNode::operator=(const JsonNode&) = default;
JsonNode& JsonNode::operator=(JsonNode&&) noexcept = default;
JsonNode::~JsonNode() = default;

namespace {

// Walks the text for the JSON parser and counts how far it has read, so that a value's
// place is known when the parser reports it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, std::size_t* consumed, const char* base) : p_(p), consumed_(consumed), base_(base) {}
  const char& operator*() const { return *p_; }
  // The counter lives outside the iterator and is shared by its copies, so it stays right as long
  // as a single copy does the reading.
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* consumed_ = nullptr;
  const char* base_ = nullptr;
};

// Both builders begin their depth error with this text and is_nesting_error looks for it at the
// start, so the two must stay in step.
constexpr std::string_view kTooDeep = "recursion limit exceeded";

std::string parser_message(const nlohmann::detail::exception& e) {
  std::string error = e.what();
  // Drop nlohmann's "[json.exception.parse_error.101] " tag.
  if (const auto end = error.find("] "); !error.empty() && error[0] == '[' && end != std::string::npos)
    error.erase(0, end + 2);
  // The parser's message quotes the bytes it read last, which may be broken UTF-8.
  return to_valid_utf8(error);
}

// Builds the tree from the parser's events. Only ancestors of the value being read are
// held by pointer; new values are only ever added to the innermost open container, so
// those pointers stay valid.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  TreeBuilder(std::string_view text, const JsonReadOptions& options)
      : text_(text), max_depth_(options.max_depth), max_values_(options.max_values) {}

  std::size_t consumed = 0;
  JsonNode root;
  std::string error;

  bool null() override { return scalar(JsonNode::Scalar(), false); }
  bool boolean(bool v) override { return scalar(JsonNode::Scalar(std::in_place_type<bool>, v), false); }
  bool number_integer(number_integer_t v) override {
    return scalar(JsonNode::Scalar(std::in_place_type<std::int64_t>, v), true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar(JsonNode::Scalar(std::in_place_type<std::uint64_t>, v), true);
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(JsonNode::Scalar(std::in_place_type<double>, v), true);
  }
  bool string(string_t& v) override {
    return scalar(JsonNode::Scalar(std::in_place_type<std::string>, std::move(v)), false);
  }
  // The SAX interface demands this event, though JSON text has no binary values.
  bool binary(binary_t&) override { return scalar(JsonNode::Scalar(), false); }
  // Held until the member's value arrives. A nested object may overwrite it, since by then place()
  // has already stored the outer member under its own key.
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Called for errors the parser finds itself. When an event returned false the parser just stops,
  // so the error set by count_value or open stands.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = parser_message(e);
    return false;
  }

 private:
  // Adds an empty node where the next value belongs. Growing the vector may move earlier siblings,
  // but those are closed and no longer pointed to.
  JsonNode* place() {
    if (open_.empty()) return &root;
    JsonNode* parent = open_.back();
    if (parent->kind == JsonNode::Kind::Array) return &parent->items.emplace_back();
    return &parent->members.emplace_back(key_, JsonNode{}).second;
  }

  // A number is known to have ended only once the byte after it has been read.
  std::size_t value_end(bool number) const {
    // In "[12,true]" the number 12 is reported after the comma has been read: consumed is 4, and
    // the value ends at 3.
    return number && consumed < text_.size() && consumed > 0 ? consumed - 1 : consumed;
  }

  // Counts one more value, which ends at `at`; false when it is one too many.
  bool count_value(std::size_t at) {
    // Checked before a node is made, so the refused value costs nothing. With a limit of 3,
    // "[1,2,3]" fails at the 3, because the array itself was the first value.
    if (values_ < max_values_) {
      ++values_;
      return true;
    }
    error = "too many values (more than " + std::to_string(max_values_) + ")" + json_place(text_, at);
    return false;
  }

  bool scalar(JsonNode::Scalar v, bool number) {
    if (!count_value(value_end(number))) return false;
    JsonNode* n = place();
    n->scalar = std::move(v);
    n->start = n->end = value_end(number);
    return true;
  }

  bool open(JsonNode::Kind kind) {
    // open_ holds the containers around this one. With max_depth 2, "[[[" is refused at the third
    // bracket, when two are open; consumed already counts that bracket, so the error says column
    // 3.
    if (open_.size() >= max_depth_) {
      error = std::string(kTooDeep) + json_place(text_, consumed);
      return false;
    }
    if (!count_value(consumed)) return false;
    JsonNode* n = place();
    n->kind = kind;
    n->start = consumed;
    open_.push_back(n);
    return true;
  }

  bool close() {
    // The parser has just read the closing bracket, so consumed lies right after it.
    open_.back()->end = consumed;
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::vector<JsonNode*> open_;
  std::string key_;
};

// Builds a plain value from the parser's events, with the same bound. As above, only the
// open containers are held by pointer, and values are only added to the innermost one.
class ValueBuilder : public nlohmann::json_sax<json> {
 public:
  ValueBuilder(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::size_t consumed = 0;
  json root;
  std::string error;

  bool null() override { return add(json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return add(json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return add(json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return add(json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return add(json(v)) != nullptr; }
  bool string(string_t& v) override { return add(json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return add(json(nullptr)) != nullptr; }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = parser_message(e);
    return false;
  }

 private:
  json* add(json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json* parent = open_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    // operator[] finds the key or appends it, so a repeated key keeps its first position and takes
    // the later value: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
    json& slot = (*parent)[key_];
    slot = std::move(v);
    return &slot;
  }

  bool open(json container) {
    if (open_.size() >= max_depth_) {
      error = std::string(kTooDeep) + json_place(text_, consumed);
      return false;
    }
    // The pointer must be to the container stored in the tree, since later values are added
    // through it.
    open_.push_back(add(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::vector<json*> open_;
  std::string key_;
};

}  // namespace

Result<json> parse_json(std::string_view text, std::size_t max_depth) {
  ValueBuilder builder(text, max_depth);
  CountingIterator first(text.data(), &builder.consumed, text.data());
  CountingIterator last(text.data() + text.size(), nullptr, text.data());
  // sax_parse is strict by default, so anything but white space after the value is an error.
  if (!json::sax_parse(first, last, &builder)) {
    if (builder.error.empty()) return make_error("the JSON text could not be read");
    return make_error(builder.error);
  }
  return std::move(builder.root);
}

bool is_nesting_error(const std::string& error) { return error.rfind(kTooDeep, 0) == 0; }

Result<JsonNode> read_json(std::string_view text, const JsonReadOptions& options) {
  TreeBuilder builder(text, options);
  CountingIterator first(text.data(), &builder.consumed, text.data());
  CountingIterator last(text.data() + text.size(), nullptr, text.data());
  if (!json::sax_parse(first, last, &builder)) {
    if (builder.error.empty()) return make_error("the JSON text could not be read");
    return make_error(builder.error);
  }
  return std::move(builder.root);
}

// Recurses with one level less each time. With max_depth 1, [[5]] becomes an array holding an
// empty array. Offsets stay 0, as there is no text, and a value of no listed type stays a null
// scalar.
JsonNode json_node_from_value(const json& value, std::size_t max_depth) {
  JsonNode n;
  if (value.is_array()) {
    n.kind = JsonNode::Kind::Array;
    if (max_depth > 0)
      for (const auto& item : value) n.items.push_back(json_node_from_value(item, max_depth - 1));
  } else if (value.is_object()) {
    n.kind = JsonNode::Kind::Object;
    if (max_depth > 0)
      for (const auto& [k, v] : value.items()) n.members.emplace_back(k, json_node_from_value(v, max_depth - 1));
  } else if (value.is_boolean()) {
    n.scalar.emplace<bool>(value.get<bool>());
  } else if (value.is_number_unsigned()) {
    // This test must precede the next one, because is_number_integer also holds for unsigned
    // values.
    n.scalar.emplace<std::uint64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    n.scalar.emplace<std::int64_t>(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    n.scalar.emplace<double>(value.get<double>());
  } else if (value.is_string()) {
    n.scalar.emplace<std::string>(value.get_ref<const std::string&>());
  }
  return n;
}

std::string json_place(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string json_unexpected(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Array) return "sequence";
  if (node.kind == JsonNode::Kind::Object) return "map";
  const json v = std::visit([](const auto& scalar) { return json(scalar); }, node.scalar);
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean `" + v.dump() + "`";
  // Tested before is_number, which is true of floating point values as well.
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  return "string " + echoed(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool has_repeated_key(const JsonNode& node) {
  for (const auto& item : node.items)
    if (has_repeated_key(item)) return true;
  // One set for each object, so the same key in two different objects is no repeat. The views
  // point into the node's own strings, which outlive the set.
  std::set<std::string_view> keys;
  for (const auto& [key, value] : node.members)
    if (!keys.insert(key).second || has_repeated_key(value)) return true;
  return false;
}

}  // namespace vexaro
