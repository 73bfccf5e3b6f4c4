// The scripts put into product pages and evaluated by the Edit menu: how the program
// fills them in, which one a new tab webview gets, and in what order and frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_auth.h"
#include "registry/registry.h"
#include "tabs/page_scripts.h"

namespace vexaro::tabs {
namespace {

using testing::AuthHarness;
using testing::make_session;

// The JSON literal declared as `name` in a wrapped script, read back as JSON. The
// literal ends where `next` begins: the next declaration, or the script's own code
// (then()), neither of which the escaped texts of these tests contain.
json declared(const std::string& script, const std::string& name, const std::string& next) {
  const std::string head = "const " + name + "=";
  const auto start = script.find(head);
  EXPECT_NE(start, std::string::npos) << name;
  if (start == std::string::npos) return nullptr;
  const auto from = start + head.size();
  const auto end = script.find(next, from);
  EXPECT_NE(end, std::string::npos) << next;
  return json::parse(script.substr(from, end - from));
}

std::string then(std::string_view code) { return ";" + std::string(code.substr(0, 24)); }

bool ascii_only(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(SessionSeedScript, AnyKeyOrRecordTextStaysOneStringLiteral) {
  const std::string key = "oidc.user:https://a.test/realms/\"q\"\\b\xE2\x80\xA8x:cli\"ent\nid";
  const std::string record =
      R"({"access_token":"a\"b\\c)" "\xE2\x80\xA8" R"(d</script>","expires_at":9,"profile":{"name":"Zo\u00eb"}})";
  const std::vector<std::string> origins = {"https://studio.partner.example"};
  const auto script = SESSION_SEED_SCRIPT(key, record, origins);
  ASSERT_TRUE(script);
  // Everything outside the script's own code is ASCII: line separators are escaped.
  EXPECT_TRUE(ascii_only(script->substr(0, script->find(std::string(generated::session_seed_script())))));
  EXPECT_EQ(declared(*script, "__VEXARO_TAB_ORIGINS__", ";const "), json(origins));
  EXPECT_EQ(declared(*script, "__VEXARO_SEED_KEY__", ";const "), key);
  EXPECT_EQ(declared(*script, "__VEXARO_SEED_RECORD__", then(generated::session_seed_script())), record);
  EXPECT_EQ(script->substr(script->size() - 5), "})();");
}

TEST(SessionSeedScript, FallsBackToTheFlagWhenAValueCannotBeEncoded) {
  const std::vector<std::string> origins;
  const std::string flag = DESKTOP_FLAG_SCRIPT(origins);
  struct Case {
    const char* name;
    std::optional<auth::SeededUser> user;
    bool seeded;
  } cases[] = {
      {"nobody signed in", std::nullopt, false},
      {"key not UTF-8", auth::SeededUser{"oidc.user:https://a.test/\xFF:c", R"({"expires_at":1})"}, false},
      {"record not UTF-8", auth::SeededUser{"oidc.user:https://a.test:c", "{\"access_token\":\"\xC3\"}"}, false},
      {"signed in", auth::SeededUser{"oidc.user:https://a.test:c", R"({"expires_at":1})"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key of a signed-out page is passed on only when nobody is signed in: a user
    // whose record cannot be encoded keeps whatever the page holds.
    const auto script = seed_or_flag_script(c.user, origins, "oidc.user:https://a.test:c");
    EXPECT_EQ(script.frames, fw::ScriptFrames::TopOnly);
    if (c.seeded)
      EXPECT_EQ(script.source, *SESSION_SEED_SCRIPT(c.user->key, c.user->record, origins));
    else if (c.user)
      EXPECT_EQ(script.source, flag);
    else
      EXPECT_EQ(script.source, DESKTOP_FLAG_SCRIPT(origins, "oidc.user:https://a.test:c"));
  }
}

TEST(PageScripts, TabOriginsAreTheTabProductsOrigins) {
  registry::RegistryState registry;
  auto routes = registry::read_product_routes(R"([
    {"productType":"editor","label":"Editor","origin":"https://Editor.Vexaro.test:443/app","mode":"tab"},
    {"productType":"studio","label":"Studio","origin":"https://studio.partner.example:8443","mode":"tab","listed":false},
    {"productType":"editor2","label":"Editor 2","origin":"https://editor.vexaro.test/other","mode":"tab"},
    {"productType":"site","label":"Site","origin":"https://vexaro.test","mode":"browser"},
    {"productType":"docs","label":"Docs","origin":"https://docs.vexaro.test","mode":"hidden"}])");
  ASSERT_TRUE(routes);
  ASSERT_TRUE(registry::apply_product_registry(registry, *routes, "https://auth.vexaro.test"));
  EXPECT_EQ(tab_route_origins(registry),
            (std::vector<std::string>{"https://editor.vexaro.test", "https://studio.partner.example:8443"}));
}

TEST(PageScripts, TabWebviewsGetTheTranslatorTopOnlyAndTheRestInEveryFrame) {
  const std::vector<std::string> origins = {"https://editor.vexaro.test"};
  const auto scripts = tab_page_scripts(origins);
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0].source, TRANSLATOR_POLYFILL_SCRIPT(origins));
  EXPECT_EQ(declared(scripts[0].source, "__VEXARO_TAB_ORIGINS__", then(generated::translator_polyfill_script())), json(origins));
  EXPECT_EQ(scripts[0].frames, fw::ScriptFrames::TopOnly);
  const std::string_view rest[] = {CONTEXT_MENU_SCRIPT(), BLANK_TARGET_SCRIPT(), BACKSPACE_SCRIPT()};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scripts[i + 1].source, rest[i]);
    EXPECT_EQ(scripts[i + 1].frames, fw::ScriptFrames::AllFrames);
  }
}

TEST(EditScripts, ShortcutAndActionAreInsertedAsData) {
  const Shortcut shortcut{"x", "KeyX", 88};
  const json keys = {{"key", "x"}, {"code", "KeyX"}, {"keyCode", 88}};
  const auto cut = EDIT_COMMAND_SCRIPT("cut", shortcut);
  EXPECT_EQ(declared(cut, "__VEXARO_EDIT_ACTION__", ";const "), "cut");
  EXPECT_EQ(declared(cut, "__VEXARO_SHORTCUT__", then(generated::edit_command_script())), keys);
  EXPECT_EQ(declared(SELECT_ALL_SCRIPT(shortcut), "__VEXARO_SHORTCUT__", then(generated::select_all_script())), keys);
  // Whatever text is passed, it stays inside its string.
  EXPECT_EQ(declared(EDIT_COMMAND_SCRIPT("c\"u'\\t", shortcut), "__VEXARO_EDIT_ACTION__", ";const "), "c\"u'\\t");
  const auto odd = EDIT_COMMAND_SCRIPT("cut", {"\");alert(1);(\"", "Key\xFF", 1});
  EXPECT_EQ(declared(odd, "__VEXARO_SHORTCUT__", then(generated::edit_command_script())),
            (json{{"key", "\");alert(1);(\""}, {"code", "Key\xEF\xBF\xBD"}, {"keyCode", 1}}));
}

// The scripts of a tab built now follow the registry and the sign-in as they are now.
TEST(NewTabScripts, FollowTheSignInAndTheRegistry) {
  AuthHarness h;
  h.app.manage(std::make_shared<registry::RegistryState>());
  auto routes = registry::read_product_routes(
      R"([{"productType":"editor","label":"Editor","origin":"https://editor.partner.example","mode":"tab"}])");
  ASSERT_TRUE(registry::apply_product_registry(h.app.state<registry::RegistryState>(), *routes,
                                               "https://auth.vexaro.test"));

  const std::vector<std::string> origins = {"https://editor.partner.example"};
  EXPECT_EQ(current_seed_or_flag_script(h.app).source, DESKTOP_FLAG_SCRIPT(origins));
  EXPECT_EQ(current_tab_page_scripts(h.app).front().source, TRANSLATOR_POLYFILL_SCRIPT(origins));

  // Configured, nobody signed in: the flag, and the record of an earlier sign-in goes.
  h.configure("https://auth.vexaro.test/realms/vexaro", "vexaro-desktop");
  const std::string key = "oidc.user:https://auth.vexaro.test/realms/vexaro:vexaro-desktop";
  const auto signed_out = current_seed_or_flag_script(h.app).source;
  EXPECT_EQ(signed_out, DESKTOP_FLAG_SCRIPT(origins, key));
  EXPECT_EQ(declared(signed_out, "__VEXARO_SIGNED_OUT_KEY__", then(generated::desktop_flag_script())), key);
  h.state->set_session(make_session("at", "rt", 1'700'000'300));
  const auto seed = current_seed_or_flag_script(h.app);
  EXPECT_EQ(declared(seed.source, "__VEXARO_SEED_KEY__", ";const "),
            "oidc.user:https://auth.vexaro.test/realms/vexaro:vexaro-desktop");
  EXPECT_EQ(json::parse(declared(seed.source, "__VEXARO_SEED_RECORD__", then(generated::session_seed_script())).get<std::string>()),
            auth::session_to_oidc_user(*h.state->session()));
}

TEST(NewTabScripts, WithoutARegistryTheFlagAndScriptsStillCome) {
  AuthHarness h;
  EXPECT_EQ(current_seed_or_flag_script(h.app).source, DESKTOP_FLAG_SCRIPT({}));
  // Without a configuration no record's key is known: nothing is removed.
  EXPECT_EQ(declared(DESKTOP_FLAG_SCRIPT({}), "__VEXARO_SIGNED_OUT_KEY__", then(generated::desktop_flag_script())), json(nullptr));
  EXPECT_EQ(current_tab_page_scripts(h.app).size(), 4u);
}

}  // namespace
}  // namespace vexaro::tabs
