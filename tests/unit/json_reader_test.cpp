// The reader of outside JSON: values as written (repeated keys kept), where each value
// ends, the nesting bound, and the parser's errors.
#include <gtest/gtest.h>

#include "support/json_reader.h"

namespace vexaro {
namespace {

TEST(JsonReader, KeepsMembersAsWrittenAndWhereEachValueEnds) {
  const std::string text = "{\"a\": 1,\n \"b\": [true, \"x\"],\n \"a\": null}";
  auto tree = read_json(text);
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].first, "a");
  EXPECT_EQ(tree->members[2].first, "a");
  EXPECT_TRUE(tree->members[2].second.is_null());
  EXPECT_TRUE(has_repeated_key(*tree));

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
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  EXPECT_TRUE(read_json("[[[]]]", {3}));
  EXPECT_EQ(read_json("[[[[]]]]", {3}).error(), "recursion limit exceeded at line 1 column 4");
}

TEST(JsonReader, TreesOfParsedValuesKeepDeepLevelsByKindAlone) {
  const auto value = json::parse(R"({"a":[[1]],"b":"x"})");
  const auto full = json_node_from_value(value);
  EXPECT_EQ(full.members[0].second.items[0].items[0].scalar, json(1));
  const auto shallow = json_node_from_value(value, 2);
  EXPECT_EQ(shallow.members[0].second.kind, JsonNode::Kind::Array);
  EXPECT_EQ(shallow.members[0].second.items[0].kind, JsonNode::Kind::Array);
  EXPECT_TRUE(shallow.members[0].second.items[0].items.empty());
  EXPECT_FALSE(has_repeated_key(full));
}

}  // namespace
}  // namespace vexaro
