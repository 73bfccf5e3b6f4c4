// The page scripts exactly as the program produces them (the built code inside the
// program's wrappers), run by Node in jsdom pages: the filled-in texts must be valid
// scripts whatever the inserted values, and behave as the pages expect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/json.h"
#include "tabs/page_scripts.h"

namespace vexaro::tabs {
namespace {

const std::string kKey = "oidc.user:https://auth.vexaro.test/realms/\"q\"\\b\xE2\x80\xA8:client\nid";
const std::string kRecord =
    R"({"access_token":"a\"b\\c)" "\xE2\x80\xA8\xE2\x80\xA9" R"(</script>","expires_at":1700000300,)"
    R"("profile":{"name":"Zo\u00eb )" "\xF0\x9F\x98\x80" R"("},"refresh_token":"r'\n"})";

// Runs the harness over `scripts` and returns what it printed.
json run_harness(const json& scripts) {
  char path[] = "/tmp/page-scripts-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << scripts.dump();
  const std::string command = std::string("VEXARO_WEB_DIR='") + VEXARO_WEB_DIR + "' '" + VEXARO_NODE + "' '" +
                              VEXARO_HARNESS + "' '" + path + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
  }
  ::unlink(path);
  return json::parse(out);
}

json key_event(const char* on, const char* key, const char* code, int key_code) {
  return {{"on", on},           {"key", key},         {"code", code},      {"keyCode", key_code}, {"which", key_code},
          {"ctrlKey", true},    {"metaKey", false},   {"bubbles", true},   {"cancelable", true}};
}

TEST(PageScriptsInPages, RunAsProducedByTheProgram) {
  const std::vector<std::string> origins = {"https://studio.partner.example"};
  const auto seed = SESSION_SEED_SCRIPT(kKey, kRecord, origins);
  ASSERT_TRUE(seed);
  const json scripts = {
      {"seed", *seed},
      // A key that is not UTF-8 leaves the flag alone.
      {"flag", seed_or_flag_script(auth::SeededUser{"oidc.user:\xFF", kRecord}, origins).source},
      {"translator", TRANSLATOR_POLYFILL_SCRIPT(origins)},
      {"cut", EDIT_COMMAND_SCRIPT("cut", {"x", "KeyX", 88})},
      {"copy", EDIT_COMMAND_SCRIPT("copy", {"c", "KeyC", 67})},
      {"selectAll", SELECT_ALL_SCRIPT({"a", "KeyA", 65})},
      {"mediaSilence", std::string(MEDIA_SILENCE_SCRIPT())},
  };
  const json results = run_harness(scripts);

  // The seeded value is the record text byte for byte, under the key byte for byte.
  EXPECT_EQ(results["seed"]["flag"], true);
  EXPECT_EQ(results["seed"]["storage"], json::object({{kKey, kRecord}}));
  EXPECT_EQ(results["seedOutside"], json::parse(R"({"flag":null,"storage":{},"translator":false})"));
  EXPECT_EQ(results["flag"], json::parse(R"({"flag":true,"storage":{},"translator":false})"));
  EXPECT_EQ(results["translator"]["translator"], true);
  EXPECT_EQ(results["translatorOutside"]["translator"], false);

  EXPECT_EQ(results["cut"], json({{"commands", json::array()}, {"keys", {key_event("document", "x", "KeyX", 88)}}}));
  EXPECT_EQ(results["copy"], json({{"commands", {"copy"}}, {"keys", json::array()}}));
  EXPECT_EQ(results["selectAll"], json({{"commands", json::array()}, {"keys", {key_event("monaco", "a", "KeyA", 65)}}}));
  EXPECT_EQ(results["mediaSilence"], true);
}

}  // namespace
}  // namespace vexaro::tabs
