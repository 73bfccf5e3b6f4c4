// The reader of outside JSON: values as written (repeated keys kept), where each value
// ends, the nesting bound, and the parser's errors.
#include <gtest/gtest.h>

#include "support/json.h"
#include "support/json_reader.h"

namespace vexaro {
namespace {

// Drives JSON text down two routes and compares where they end. read_json builds a JsonNode tree
// that keeps repeated members and byte positions, while parse_json builds a plain json value under
// a nesting bound. json_node_from_value turns such a value into the same kind of tree, and the
// last test holds the two trees against each other. In the larger error tables an empty expected
// error means the text must be accepted, and any other is matched as a prefix.
TEST(JsonReader, KeepsMembersAsWrittenAndWhereEachValueEnds) {
  const std::string text = "{\"a\": 1,\n \"b\": [true, \"x\"],\n \"a\": null}";
  auto tree = read_json(text);
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].first, "a");
  EXPECT_EQ(tree->members[2].first, "a");
  EXPECT_TRUE(tree->members[2].second.is_null());
  EXPECT_TRUE(has_repeated_key(*tree));

  // Places name the last character read, not the first of a token: the start of "x" is column 16,
  // its closing quote, though the string opens at column 14. A container's start is its opening
  // bracket. The node serves only the failure message.
  struct Case {
    const JsonNode* node;
    std::size_t at;
    const char* place;
  } cases[] = {
      {&tree->members[0].second, tree->members[0].second.start, " at line 1 column 7"},   // a number ends at its last digit
      {&tree->members[1].second, tree->members[1].second.start, " at line 2 column 7"},   // after an opening bracket
      {&tree->members[1].second.items[1], tree->members[1].second.items[1].start, " at line 2 column 16"},
      {&tree->members[1].second, tree->members[1].second.end, " at line 2 column 17"},    // after the closing bracket
      {&*tree, tree->end, " at line 3 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_place(text, c.at), c.place) << json_unexpected(*c.node);
}

// Scalars are named with their value, strings with inner quotes escaped again, and containers by
// kind alone.
TEST(JsonReader, NamesValuesForTypeErrors) {
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {
      {"null", "null"},           {"true", "boolean `true`"},  {"5", "integer `5`"},       {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"}, {"\"x\\\"\"", "string \"x\\\"\""}, {"[]", "sequence"}, {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_unexpected(*read_json(c.text)), c.named) << c.text;
}

TEST(JsonReader, RefusesBadTextAndDeepNesting) {
  // The bound is 64 levels by default, and the place is the bracket that passes it. In the last
  // case the object is level 1 and takes 5 characters, so the 64th array bracket is level 65, at
  // column 5 + 64 = 69.
  struct Case {
    std::string text;
    std::string error;  // a prefix
  } cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
      {"[1] x", "parse error at line 1, column 5: syntax error while parsing value"},
      {"{\"a\" 1}", "parse error at line 1, column 6: syntax error while parsing object separator"},
      {"\"\xff\"", "parse error at line 1, column 2: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
      {std::string(64, '[') + std::string(64, ']'), ""},
      {std::string(65, '[') + std::string(65, ']'), "recursion limit exceeded at line 1 column 65"},
      {"{\"a\":" + std::string(100000, '['), "recursion limit exceeded at line 1 column 69"},
  };
  for (const auto& c : cases) {
    const auto r = read_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.text.substr(0, 20);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  EXPECT_TRUE(read_json("[[[]]]", {3}));
  EXPECT_EQ(read_json("[[[[]]]]", {3}).error(), "recursion limit exceeded at line 1 column 4");
  // The value bound counts scalars and containers alike.
  EXPECT_TRUE(read_json("[1,[2]]", {.max_values = 4}));
  // The outer array, 1, the inner array and 2 use up the four values, so the brace at column 8 is
  // the fifth.
  EXPECT_EQ(read_json("[1,[2],{}]", {.max_values = 4}).error(), "too many values (more than 4) at line 1 column 8");
  EXPECT_EQ(read_json("[1,[2,\n3]]", {.max_values = 4}).error(), "too many values (more than 4) at line 2 column 1");
}

// A value nested far past the bound is refused as the bound is passed: no tree is built
// (copying one of 100,000 levels, as a map's storage does when it grows, ran out of
// stack).
TEST(JsonValueReader, ReadsPlainValuesWithinTheBoundAndRefusesDeeperOnes) {
  // Two levels give {"a":{"a":1}}; the innermost number adds no level.
  const auto deep_objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
  };
  // The member name in the argv case takes 8 characters with its brace, so level 65 opens at
  // column 8 + 64 = 72.
  struct Case {
    const char* name;
    std::string text;
    std::size_t bound;
    std::string error;  // a prefix; empty: read
  } cases[] = {
      {"scalars need no level", "\"x\"", 0, ""},
      {"at the bound", "[[[]]]", 3, ""},
      {"one past the bound", "[[[[]]]]", 3, "recursion limit exceeded at line 1 column 4"},
      {"objects at the bound", deep_objects(3), 3, ""},
      {"objects one past", deep_objects(4), 3, "recursion limit exceeded"},
      {"100,000 arrays as a member", "{\"argv\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cwd\":\"/\"}", 64,
       "recursion limit exceeded at line 1 column 72"},
      {"100,000 objects before another member", "{\"x\":" + deep_objects(100000) + ",\"argv\":[],\"cwd\":\"/\"}", 64,
       "recursion limit exceeded"},
      {"unclosed", std::string(100000, '['), 64, "recursion limit exceeded"},
      {"syntax", "[1,]", 64, "parse error at line 1, column 4"},
      {"trailing text", "{} x", 64, "parse error at line 1, column 4"},
  };
  for (const auto& c : cases) {
    const auto r = parse_json(c.text, c.bound);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    // Syntax errors and trailing text must not count as nesting errors, so the check runs both
    // ways.
    EXPECT_EQ(is_nesting_error(r.error()), c.error.rfind("recursion", 0) == 0) << c.name;
  }

  // Members keep their order; of a key given twice the later value stands.
  const auto value = parse_json(R"({"b":[1,{"c":null}],"a":"x","b":2})", 8);
  ASSERT_TRUE(value) << value.error();
  // The key b keeps its first position but takes its later value, so the array first given for it
  // is gone.
  EXPECT_EQ(value->dump(), R"({"b":2,"a":"x"})");
  EXPECT_EQ(parse_json(R"([true,-1,2.5,"\u00e9"])", 1)->dump(), "[true,-1,2.5,\"\u00e9\"]");
}

TEST(JsonReader, TreesOfParsedValuesKeepDeepLevelsByKindAlone) {
  const auto value = json::parse(R"({"a":[[1]],"b":"x"})");
  const auto full = json_node_from_value(value);
  EXPECT_EQ(std::get<std::uint64_t>(full.members[0].second.items[0].items[0].scalar), 1u);
  // The root object and the outer array are the two levels kept in full; the inner array beyond
  // them loses its items.
  const auto shallow = json_node_from_value(value, 2);
  EXPECT_EQ(shallow.members[0].second.kind, JsonNode::Kind::Array);
  EXPECT_EQ(shallow.members[0].second.items[0].kind, JsonNode::Kind::Array);
  EXPECT_TRUE(shallow.members[0].second.items[0].items.empty());
  EXPECT_FALSE(has_repeated_key(full));

  // A parsed value's scalars are what the reader makes of the same text, kind for kind.
  const std::string text = R"([-1,1,18446744073709551615,1.5,1e2,true,"x",null])";
  const auto read = read_json(text);
  const auto converted = json_node_from_value(json::parse(text));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->items.size(), converted.items.size());
  for (std::size_t i = 0; i < read->items.size(); ++i) {
    // Comparing the alternative first tells a wrong number type from a wrong value when a case
    // fails.
    EXPECT_EQ(read->items[i].scalar.index(), converted.items[i].scalar.index()) << i;
    EXPECT_TRUE(read->items[i].scalar == converted.items[i].scalar) << i;
  }
  EXPECT_EQ(std::get<std::int64_t>(read->items[0].scalar), -1);
  // This is the largest 64-bit unsigned value, which a signed integer could not hold; only the
  // negative number is read as signed.
  EXPECT_EQ(std::get<std::uint64_t>(read->items[2].scalar), 18446744073709551615u);
  // The exponent makes 1e2 a double although its value is whole.
  EXPECT_EQ(std::get<double>(read->items[4].scalar), 100.0);
}

}  // namespace
}  // namespace vexaro
