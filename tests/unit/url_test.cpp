#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/json.h"
#include "support/url.h"

namespace vexaro {
namespace {

json load_cases() {
  std::ifstream in(VEXARO_TEST_DATA_DIR "/url_cases.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

std::string describe(const json& c) {
  std::string out = c.at("input").dump();
  if (c.contains("base")) out += " against " + c.at("base").dump();
  return out;
}

// Every case of the table that tools/gen_url_cases.mjs made with Node's URL: the same
// success or failure, and every component as Node's getters show it.
TEST(UrlParser, AgreesWithNodeOnEveryTableCase) {
  const json cases = load_cases();
  ASSERT_TRUE(cases.is_array() && !cases.empty()) << "tests/unit/data/url_cases.json is missing or empty";
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    std::optional<Url> base;
    if (c.contains("base")) {
      auto parsed_base = parse_url(c.at("base").get<std::string>());
      ASSERT_TRUE(parsed_base.ok()) << parsed_base.error();
      base = std::move(parsed_base).value();
    }
    const auto url = parse_url(c.at("input").get<std::string>(), base ? &*base : nullptr);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href;
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << "failed: " << url.error();
      continue;
    }
    EXPECT_EQ(url->href, c.at("href"));
    EXPECT_EQ(url->scheme + ":", c.at("protocol"));
    EXPECT_EQ(url->username, c.at("username"));
    EXPECT_EQ(url->password, c.at("password"));
    EXPECT_EQ(url->host.value_or(""), c.at("hostname"));
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.at("port"));
    EXPECT_EQ(url->path, c.at("pathname"));
    EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "", c.at("search"));
    EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "", c.at("hash"));

    // The serialization parses back to itself.
    const auto again = parse_url(url->href);
    EXPECT_EQ(again.ok() ? again->href : again.error(), url->href);
  }
}

TEST(UrlParser, ErrorTexts) {
  struct Case {
    const char* input;
    const char* base;
    const char* error;
  } cases[] = {
      {"/path", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
      {"http://", nullptr, "empty host"},
      {"https://:443", nullptr, "empty host"},
      {"http://user@/", nullptr, "empty host"},
      {"http://example.com:65536/", nullptr, "invalid port number"},
      {"http://example.com:8a/", nullptr, "invalid port number"},
      {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
      {"http://4294967296/", nullptr, "invalid IPv4 address"},
      {"http://foo.09/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://exa mple.com/", nullptr, "invalid domain character"},
      {"http://exa%25mple.com/", nullptr, "invalid domain character"},
      {"http://xn--a.com/", nullptr, "invalid international domain name"},
      {"http://a\u200db.com/", nullptr, "invalid international domain name"},
      {"custom://h ost/", nullptr, "invalid host character"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base) base = parse_url(c.base).value();
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.ok()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlParser, IllFormedUtf8IsReadAsReplacementCharacters) {
  const auto url = parse_url("http://example.com/a\xff" "b?\xc3#\xed\xa0\x80");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href, "http://example.com/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(UrlParser, PortAndOrigin) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port_or_default;
    const char* origin;
  } cases[] = {
      {"https://Example.com/x", 443, "https://example.com"},
      {"http://example.com:8080/", 8080, "http://example.com:8080"},
      {"ws://[::1]/", 80, "ws://[::1]"},
      {"ftp://example.com:21/", 21, "ftp://example.com"},
      {"vexaro://auth-complete", std::nullopt, "null"},
      {"custom://host:9/", 9, "null"},
      {"file:///tmp/x", std::nullopt, "null"},
      {"blob:https://example.com:8443/id", std::nullopt, "https://example.com:8443"},
      {"blob:file:///tmp/x", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url->port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

// What a log line shows of a URL: never what may be a credential, a code or a token.
TEST(UrlForLog, LeavesOutCredentialsQueryAndFragment) {
  struct Case {
    const char* input;
    const char* logged;
  } cases[] = {
      {"https://editor.vexaro.test/scene/4?code=abc&state=xyz#access_token=t", "https://editor.vexaro.test/scene/4"},
      {"https://editor.vexaro.test/#/project?token=t", "https://editor.vexaro.test/"},
      {"https://editor.vexaro.test/a?", "https://editor.vexaro.test/a"},
      {"https://user:secret@editor.vexaro.test:8443/a?b", "https://editor.vexaro.test:8443/a"},
      {"http://127.0.0.1:47890/x/y", "http://127.0.0.1:47890/x/y"},
      {"HTTPS://Editor.Vexaro.test:443/A%20b", "https://editor.vexaro.test/A%20b"},
      {"vexaro-quicklook://preview/?file=1", "vexaro-quicklook://preview/"},
      {"about:blank#top", "about:blank"},
      {"data:text/html,<b>hi</b>?q#f", "data:text/html,<b>hi</b>"},
      {"file:///home/me/a.glb?x", "file:///home/me/a.glb"},
      {"web+x:/.//p?q", "web+x:/.//p"},
      {"not a url?token=t#f", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_log(c.input), c.logged) << c.input;
}

TEST(FormUrlencoded, Parse) {
  struct Case {
    const char* input;
    FormPairs pairs;
  } cases[] = {
      {"", {}},
      {"code=abc&state=x%2By", {{"code", "abc"}, {"state", "x+y"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"q=hello+world&e=%E2%9C%93", {{"q", "hello world"}, {"e", "\u2713"}}},
      {"&&flag&=v&", {{"flag", ""}, {"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"bytes=%FF", {{"bytes", "\ufffd"}}},
      {"error=access_denied&error_description=User%20said+no",
       {{"error", "access_denied"}, {"error_description", "User said no"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, SerializeAndReadBack) {
  const FormPairs pairs = {
      {"grant_type", "authorization_code"},
      {"redirect_uri", "http://127.0.0.1:4321/callback"},
      {"text", "a b&c=d+e~!*'()\u00e9"},
      {"", ""},
  };
  const std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text,
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fcallback"
            "&text=a+b%26c%3Dd%2Be%7E%21*%27%28%29%C3%A9&=");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(PercentEncoding, DecodeAndComponentEncode) {
  EXPECT_EQ(percent_decode("a%20b%2Fc%zz%4%"), "a b/c%zz%4%");
  EXPECT_EQ(percent_decode("%ff%00"), std::string("\xff\0", 2));
  // The strict form refuses a "%" that begins no escape, wherever it is.
  EXPECT_EQ(percent_decode_strict("a%20b%2Fc"), "a b/c");
  for (const char* broken : {"%zz", "%4", "a%", "%4g", "ok%2"}) EXPECT_EQ(percent_decode_strict(broken), std::nullopt) << broken;
  EXPECT_EQ(percent_encode("a b/c?d#e", PercentEncodeSet::Component), "a%20b%2Fc%3Fd%23e");
  EXPECT_EQ(percent_encode("a b/c?d#e", PercentEncodeSet::Path), "a%20b/c%3Fd%23e");
  EXPECT_EQ(percent_encode("aZ09-._~ !*'()/%\x7f\xc3\xa9", PercentEncodeSet::Unreserved),
            "aZ09-._~%20%21%2A%27%28%29%2F%25%7F%C3%A9");
}

}  // namespace
}  // namespace vexaro
