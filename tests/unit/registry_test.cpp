/*
 * Checks how product routes are read from JSON, how an origin string becomes a matcher, and how a
 * registry filled from those routes answers URL and type lookups. The free functions at the top
 * turn literals and results into comparable values, and most tests then loop over a table of
 * cases. The early tests call the reader and matcher functions directly. The later ones share a
 * fixture whose registry starts empty, is filled by a push, and is then queried, so what a lookup
 * returns depends on the pushes made before it in the same test.
 */
#include <gtest/gtest.h>

#include "registry/registry.h"
#include "framework/json.h"

namespace vexaro::registry {
namespace {

// Parses a literal for use as a lookup argument. A bad literal records a non-fatal failure and
// yields a default Url, so the calling test keeps running and the printed text shows which literal
// was wrong.
Url url(const char* text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : Url{};
}

// Builds a route with a label derived from its type, so "viewer" gets "viewer label". The defaults
// give a listed tab route, which lets a test spell out mode and listing just where they matter.
// The origin is stored as given, so a case can pass one that does not parse.
ProductRoute route(std::string type, std::string origin, RouteMode mode = RouteMode::Tab, bool listed = true) {
  return ProductRoute{type, type + " label", std::move(origin), mode, listed};
}

// Folds success and failure into one string so that a single expected column can cover both. An
// empty list gives an empty string, which cannot be confused with a failure because that starts
// with "error: ".
std::string describe(const Result<std::vector<ProductRoute>>& r) {
  if (!r.ok()) return "error: " + r.error();
  std::string out;
  for (const auto& p : *r)
    out += "[" + p.product_type + "|" + p.label + "|" + p.origin + "|" + std::string(route_mode_name(p.mode)) + "|" +
           (p.listed ? "listed" : "unlisted") + "]";
  return out;
}

// Pins down accepted shapes and exact error texts for both entry points, raw text and an already
// parsed value. The rows show that object keys may come in any order, that unknown keys are
// skipped, and that "listed" defaults to true when absent but rejects null. The origin is just a
// string at this stage: "o" is accepted here although it is no URL.
TEST(ProductRouteReader, ReadsTheObjectAndArrayFormsStrictly) {
  struct Case {
    const char* text;
    const char* expected;       // routes as described above, or "error: ..."
    bool duplicate_key = false; // a parsed JSON value cannot show it
  } cases[] = {
      {R"([])", ""},
      {R"([{"productType":"viewer","label":"Viewer","origin":"https://a.b","mode":"tab"}])",
       "[viewer|Viewer|https://a.b|tab|listed]"},
      {R"([{"mode":"browser","listed":false,"origin":"https://c.d","extra":{"x":[1,2]},"label":"L","productType":"p"}])",
       "[p|L|https://c.d|browser|unlisted]"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"hidden","listed":true}])", "[p|L|o|hidden|listed]"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":{"tab":null}}])", "[p|L|o|tab|listed]"},
      {R"([["p","L","o","browser"],["q","M","o2","tab",false]])", "[p|L|o|browser|listed][q|M|o2|tab|unlisted]"},
      {R"([["p","L","o",{"hidden":null},true]])", "[p|L|o|hidden|listed]"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"tab","listed":null}])",
       "error: invalid type: null, expected a boolean"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"tab","listed":"yes"}])",
       "error: invalid type: string \"yes\", expected a boolean"},
      {R"([{"productType":"p","label":"L","mode":"tab"}])", "error: missing field `origin`"},
      {R"([{"label":"L","origin":"o","mode":"tab"}])", "error: missing field `productType`"},
      {R"([{"productType":5,"label":"L","origin":"o","mode":"tab"}])",
       "error: invalid type: integer `5`, expected a string"},
      {R"([{"productType":"p","label":1.5,"origin":"o","mode":"tab"}])",
       "error: invalid type: floating point `1.5`, expected a string"},
      {R"([{"productType":"p","label":"L","origin":["o"],"mode":"tab"}])",
       "error: invalid type: sequence, expected a string"},
      {R"(["viewer"])", "error: invalid type: string \"viewer\", expected struct ProductRoute"},
      {R"([null])", "error: invalid type: null, expected struct ProductRoute"},
      {R"({"productType":"p"})", "error: invalid type: map, expected a sequence"},
      {R"([["p","L","o"]])", "error: invalid length 3, expected struct ProductRoute with 5 elements"},
      {R"([["p","L","o","tab",true,1]])", "error: invalid length 6, expected struct ProductRoute with 5 elements"},
      {R"([["p","L",7,"tab"]])", "error: invalid type: integer `7`, expected a string"},
      {R"([["p","L","o","tab",null]])", "error: invalid type: null, expected a boolean"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"Tab"}])",
       "error: unknown variant `Tab`, expected one of `tab`, `browser`, `hidden`"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"window"}])",
       "error: unknown variant `window`, expected one of `tab`, `browser`, `hidden`"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":{"tab":1}}])",
       "error: invalid type: integer `1`, expected unit variant"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":{}}])",
       "error: invalid value: map, expected map with a single key"},
      {R"([{"productType":"p","label":"L","origin":"o","mode":true}])",
       "error: invalid type: boolean `true`, expected enum RouteMode"},
      {R"([{"productType":"p","label":"L","origin":"o","origin":"o2","mode":"tab"}])",
       "error: duplicate field `origin`", true},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"tab","mode":"tab"}])", "error: duplicate field `mode`",
       true},
      {R"([{"productType":"p","label":"L","origin":"o","mode":"tab","x":1,"x":2}])", "[p|L|o|tab|listed]"},
  };
  // Both readers must give the same words for the same input, so a change to an error message in
  // one has to be made in the other as well.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(read_product_routes(c.text)), c.expected) << "text: " << c.text;
    // Repeated known fields are an error in the text reader alone, so those rows skip the second
    // check. The last row repeats an unknown key, which is tolerated, and it therefore runs
    // through both.
    if (!c.duplicate_key) {
      EXPECT_EQ(describe(product_routes_from_json(json::parse(c.text))), c.expected) << "value: " << c.text;
    }
  }
}

TEST(ProductRouteReader, SyntaxErrorsAndDeepNesting) {
  // The text stops right after a comma, inside an open object and array.
  const auto broken = read_product_routes(R"([{"productType":"p",)");
  ASSERT_FALSE(broken.ok());
  // Just the phrase is checked, leaving the rest of the message free to change.
  EXPECT_NE(broken.error().find("syntax error"), std::string::npos) << broken.error();

  // An unknown key may hold anything, down to the reader's nesting bound of 64 levels.
  const std::string head = R"([{"productType":"p","label":"L","origin":"o","mode":"tab","x":)";
  // Puts the given number of nested empty arrays under the unknown key "x". The enclosing array
  // and object already use two levels, so the deepest bracket sits at levels + 2.
  const auto nested = [&](std::size_t levels) {
    return head + std::string(levels, '[') + std::string(levels, ']') + "}]";
  };
  // 62 arrays plus the two enclosing levels make 64, exactly the bound, so this is the deepest
  // input that still passes.
  EXPECT_EQ(describe(read_product_routes(nested(62))), "[p|L|o|tab|listed]");
  // The 63rd inner bracket opens level 65. Columns count from 1 and the head fills the first
  // head.size() of them, so that bracket stands at head.size() + 63. The expected column proves
  // that reading stops there, without going through the remaining brackets.
  EXPECT_EQ(describe(read_product_routes(nested(100000))),
            "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 63));
}

// Shows what a matcher keeps of an origin: lowercased scheme and host, the host again with a
// leading dot, and a port. Path, query and fragment are dropped. An https origin without a port
// gets 443, while a custom scheme has no default and leaves the port empty. The error texts quote
// the input with its original case.
TEST(ParseOrigin, MatchersAndErrorTexts) {
  struct Case {
    const char* text;
    // A value here means parsing must succeed, and the error column is then null and not read.
    std::optional<OriginMatcher> matcher;
    const char* error;
  } cases[] = {
      {"https://a.b", OriginMatcher{"https", "a.b", ".a.b", 443}, nullptr},
      {"HTTPS://App.Example.COM:8443/x?y#z", OriginMatcher{"https", "app.example.com", ".app.example.com", 8443}, nullptr},
      {"http://a.b:80", OriginMatcher{"http", "a.b", ".a.b", 80}, nullptr},
      {"ws://127.0.0.1:5173", OriginMatcher{"ws", "127.0.0.1", ".127.0.0.1", 5173}, nullptr},
      {"custom://Some.Host/path", OriginMatcher{"custom", "some.host", ".some.host", std::nullopt}, nullptr},
      {"custom://h:9", OriginMatcher{"custom", "h", ".h", 9}, nullptr},
      {"Not A URL", std::nullopt, "Not A URL is not a URL: relative URL without a base"},
      {"https://", std::nullopt, "https:// is not a URL: empty host"},
      {"https://a.b:99999", std::nullopt, "https://a.b:99999 is not a URL: invalid port number"},
      {"mailto:Someone@Example.com", std::nullopt, "mailto:Someone@Example.com has no host"},
      {"file:///tmp/x", std::nullopt, "file:///tmp/x has no host"},
      {"custom:/path", std::nullopt, "custom:/path has no host"},
  };
  for (const auto& c : cases) {
    const auto m = parse_origin(c.text);
    // ASSERT is used in both branches because the next line reads the value or the error, which
    // exists just for the matching outcome.
    if (c.matcher) {
      ASSERT_TRUE(m.ok()) << c.text << ": " << m.error();
      EXPECT_EQ(*m, *c.matcher) << c.text;
    } else {
      ASSERT_FALSE(m.ok()) << c.text;
      EXPECT_EQ(m.error(), c.error);
    }
  }
}

TEST(OriginMatches, HostSchemeAndPortRules) {
  struct Case {
    const char* origin;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://a.b", "https://a.b/any/path?q#f", true},
      {"https://a.b", "https://x.a.b/", true},
      {"https://a.b", "https://y.x.a.b/", true},
      {"https://a.b", "https://xa.b/", false},
      {"https://a.b", "https://a.bc/", false},
      {"https://a.b", "https://b/", false},
      {"https://a.b", "https://A.B/", true},
      {"https://A.B", "https://a.b/", true},
      {"https://a.b", "https://a.b:443/", true},
      {"https://a.b", "https://a.b:8443/", false},
      {"https://a.b", "http://a.b/", false},
      {"https://a.b", "wss://a.b/", false},
      {"https://a.b:8443", "https://a.b:8443/", true},
      {"https://a.b:8443", "https://a.b/", false},
      {"http://a.b:443", "http://a.b/", false},
      {"custom://h", "custom://h/p", true},
      {"custom://h", "custom://sub.h/p", true},
      {"custom://h", "custom://h:1/p", false},
      {"custom://h:1", "custom://h/p", false},
      {"custom://H", "custom://h/p", true},
      {"custom://h", "custom://H/p", true},
      {"https://a.b", "mailto:x@a.b", false},
      {"https://a.b", "file:///a.b", false},
  };
  for (const auto& c : cases) {
    const auto m = parse_origin(c.origin);
    ASSERT_TRUE(m.ok()) << c.origin;
    // The URL goes through the general parser rather than parse_origin, since rows such as the
    // mailto one have no host and would be refused there.
    EXPECT_EQ(origin_matches(*m, url(c.url)), c.matches) << c.origin << " vs " << c.url;
  }
}

// GoogleTest creates a new fixture object for each test, so no routes carry over from one test to
// another.
class RegistryTest : public ::testing::Test {
 protected:
  // Applies an update that is expected to succeed. A failed ASSERT returns from this helper and
  // marks the test as failed, but the calling test body continues. The default sign-in origin
  // serves tests that do not look at sign-in.
  void push(const std::vector<ProductRoute>& products, const char* auth_origin = "https://auth.example") {
    const auto r = apply_product_registry(registry_, products, auth_origin);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Reduces a lookup to the product type, with nullopt for no match, so tables can compare it
  // directly.
  std::optional<std::string> type_for(const char* u) {
    auto r = route_for_url(registry_, url(u));
    return r ? std::optional(r->product_type) : std::nullopt;
  }
  RegistryState registry_;
};

// A registry that has had no update answers with empty results instead of failing. The sign-in URL
// tried here is the fixture's default one, which shows that it counts for nothing until it is
// pushed.
TEST_F(RegistryTest, EmptyUntilTheFirstPush) {
  EXPECT_EQ(type_for("https://a.b/"), std::nullopt);
  EXPECT_EQ(route_by_product_type(registry_, "viewer"), std::nullopt);
  EXPECT_TRUE(registry_routes(registry_).empty());
  EXPECT_FALSE(is_sign_in_url(registry_, url("https://auth.example/")));
}

TEST_F(RegistryTest, RouteForUrlPrefersTheLongestHostThenTheEarliest) {
  push({
      route("outer", "https://a.b"),
      route("inner", "https://x.a.b"),
      route("first", "https://same.example"),
      route("second", "https://same.example/other-path"),
      route("local", "http://127.0.0.1:5173", RouteMode::Browser, false),
  });
  struct Case {
    const char* url;
    std::optional<std::string> type;
  } cases[] = {
      {"https://x.a.b/page", "inner"},
      {"https://deep.x.a.b/", "inner"},
      {"https://y.a.b/", "outer"},
      {"https://a.b/", "outer"},
      {"https://same.example/x", "first"},
      {"http://127.0.0.1:5173/", "local"},
      {"http://127.0.0.1:5174/", std::nullopt},
      {"http://a.b/", std::nullopt},
      {"https://elsewhere.example/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(type_for(c.url), c.type) << c.url;
}

// Type lookup is case-sensitive and compares whole names, so "view" finds nothing. With a repeated
// type the first pushed route is returned, and the later one stays hidden from this lookup.
TEST_F(RegistryTest, RouteByProductTypeFindsTheFirstExactMatch) {
  push({
      route("viewer", "https://one.example"),
      route("Viewer", "https://two.example"),
      route("viewer", "https://three.example"),
  });
  EXPECT_EQ(route_by_product_type(registry_, "viewer")->origin, "https://one.example");
  EXPECT_EQ(route_by_product_type(registry_, "Viewer")->origin, "https://two.example");
  EXPECT_EQ(route_by_product_type(registry_, "VIEWER"), std::nullopt);
  EXPECT_EQ(route_by_product_type(registry_, "view"), std::nullopt);
}

TEST_F(RegistryTest, RoutesComeInPushOrderWhateverTheirModeOrListing) {
  // The types are deliberately out of alphabetical order, so a registry that sorted its routes
  // would fail the comparison.
  const std::vector<ProductRoute> products = {
      route("b", "https://b.example", RouteMode::Hidden),
      route("a", "https://a.example", RouteMode::Tab, false),
      route("c", "https://c.example", RouteMode::Browser),
  };
  push(products);
  EXPECT_EQ(registry_routes(registry_), products);
  // Unlisted and hidden products are still found by both lookups.
  EXPECT_EQ(type_for("https://a.example/"), "a");
  EXPECT_EQ(route_by_product_type(registry_, "b")->mode, RouteMode::Hidden);
}

// The sign-in origin follows the same rules as product origins: subdomains count, while another
// scheme or port does not.
TEST_F(RegistryTest, SignInOrigin) {
  // An empty product list is a valid update, and the sign-in origin takes effect without any
  // products.
  push({}, "https://auth.example");
  EXPECT_TRUE(is_sign_in_url(registry_, url("https://auth.example/login?x=1")));
  EXPECT_TRUE(is_sign_in_url(registry_, url("https://id.auth.example/")));
  EXPECT_FALSE(is_sign_in_url(registry_, url("http://auth.example/")));
  EXPECT_FALSE(is_sign_in_url(registry_, url("https://auth.example:8443/")));
}

// An update either applies as a whole or leaves both the routes and the sign-in origin as they
// were. In the first row p1 is valid and must still not appear, and the error names p2, the first
// bad product, although p3 is bad too. In the last two rows the products are fine and the auth
// origin fails, so nothing may be stored before both have been parsed.
TEST_F(RegistryTest, AFailedUpdateChangesNothing) {
  const std::vector<ProductRoute> before = {route("kept", "https://kept.example")};
  push(before, "https://auth.example");

  struct Case {
    std::vector<ProductRoute> products;
    const char* auth_origin;
    const char* error;
  } cases[] = {
      {{route("p1", "https://p1.example"), route("p2", "not a url"), route("p3", "https://")},
       "https://new-auth.example",
       "product p2: not a url is not a URL: relative URL without a base"},
      {{route("p1", "mailto:x@p1.example")}, "https://new-auth.example", "product p1: mailto:x@p1.example has no host"},
      {{route("p1", "https://p1.example")}, "https:", "auth origin: https: is not a URL: empty host"},
      {{route("p1", "https://p1.example")}, "vexaro:auth", "auth origin: vexaro:auth has no host"},
  };
  // The cases share one registry without a reset, so anything a failed update left behind would
  // also upset the rows after it.
  for (const auto& c : cases) {
    const auto r = apply_product_registry(registry_, c.products, c.auth_origin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(registry_routes(registry_), before);
    // The old sign-in origin must still match and the new one must not, which rules out both
    // clearing and partial replacement.
    EXPECT_TRUE(is_sign_in_url(registry_, url("https://auth.example/")));
    EXPECT_FALSE(is_sign_in_url(registry_, url("https://new-auth.example/")));
  }
}

// A push replaces the previous state instead of merging into it, so the old product and the old
// sign-in origin both stop matching.
TEST_F(RegistryTest, ASuccessfulUpdateReplacesEverything) {
  push({route("old", "https://old.example")}, "https://old-auth.example");
  push({route("new", "https://new.example")}, "https://new-auth.example");
  EXPECT_EQ(type_for("https://old.example/"), std::nullopt);
  EXPECT_EQ(type_for("https://new.example/"), "new");
  EXPECT_FALSE(is_sign_in_url(registry_, url("https://old-auth.example/")));
  EXPECT_TRUE(is_sign_in_url(registry_, url("https://new-auth.example/")));

  // Pushing no products clears the list even though the sign-in origin is unchanged.
  push({}, "https://new-auth.example");
  EXPECT_TRUE(registry_routes(registry_).empty());
}

}  // namespace
}  // namespace vexaro::registry
