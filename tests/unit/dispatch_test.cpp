// The route of a page command: permissions, the product-page rule, the command table,
// argument reading, sync and async answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <limits>

#include "build_settings.h"
#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "fakes/filled_scripts.h"
#include "framework/framework_commands.h"
#include "lib/commands.h"
#include "support/unicode.h"

namespace vexaro {
namespace {

const std::string kMainPage = "vexaro-app://localhost/index.html";
// The product page addresses below are built from the configured domain, so the cases hold for
// whatever domain the build is set to.
const std::string kDomain = build::kPlatformDomain;

class DispatchTest : public ::testing::Test {
 protected:
  // `app_` is built from `platform_` and `policy_`, so both must stay declared before it.
  DispatchTest() : policy_(config::build_access_policy()), app_(platform_, {"Vexaro", "0.1.46", "com.vexaro.desktop", "1.0.0"}, policy_) {
    // Stand-ins named like program commands, one of each kind.
    table_.add("auth_status", fw::CommandKind::Sync, fw::json_command([](fw::App&, const fw::Invoke& c) {
                 // Echoes the caller's label, which shows that it reaches the command unchanged.
                 return Result<json>(json{{"label", c.label}});
               }));
    table_.add("translation_model_parts", fw::CommandKind::Async,
               fw::json_command([](fw::App&, const fw::Invoke& c) -> Result<json> {
                 // `from` is read before `to`, so a call without arguments is refused naming
                 // `from`. The value "xx" gives the tests a command that fails by itself, as
                 // opposed to one refused on the way.
                 const auto from = fw::arg<std::string>(c, "from");
                 if (from == "xx") return make_error("no model for xx");
                 return json::array({from + "-" + fw::arg<std::string>(c, "to")});
               }));
    // Reads a u32 and returns it as a plain reply. The cases with a missing, text, negative or too
    // large id all go through this one read.
    table_.add("close_tab", fw::CommandKind::Async, fw::reply_command([](fw::App&, const fw::Invoke& c) {
                 return Result<fw::Reply>(fw::arg<std::uint32_t>(c, "id"));
               }));
    // The table is looked up when a call arrives, not copied here, so a test may add commands
    // after the fixture is set up.
    app_.set_invoke_handler([this](fw::Invoke& call) { return fw::invoke_handler(app_, table_, call); });
    platform_.add_window("main");
  }

  std::string call(const std::string& label, const std::string& url, const std::string& command,
                   json args = json::object()) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{label, command, std::move(args), responder};
    // The webview's label and its window's label are separate: tabs sit in the window "main" too.
    // Passing "main" for every caller lets the cases show that a tab gains nothing from the window
    // it is in.
    app_.handle_page_command(std::move(invoke), "main", url);
    return responder->wait();
  }

  testing::FakePlatform platform_;
  fw::AccessPolicy policy_;
  fw::App app_;
  fw::CommandTable table_;
};

// Follows a call from the permission check to its answer. The wording shows where it stopped: "not
// allowed by ACL" comes from the permissions, "not found" means a granted command that nothing
// answered, and "invalid args" means the command was reached.
TEST_F(DispatchTest, DecisionTable) {
  struct Case {
    std::string label, url, command;
    json args;
    // 4294967296 is 2^32, one more than a u32 can hold. Among the addresses, the platform domain
    // needs https, no other port and a real dot before it, so "evil" joined to the front is a
    // different domain; localhost is accepted over http or https on the ports tried.
    std::string outcome;
  } cases[] = {
      {"main", kMainPage, "auth_status", json::object(), R"(ok:{"label":"main"})"},
      {"main", kMainPage, "close_tab", {{"id", 7}}, "ok:7"},
      {"main", kMainPage, "close_tab", json::object(),
       "err:invalid args `id` for command `close_tab`: command close_tab missing required key id"},
      {"main", kMainPage, "close_tab", {{"id", "7"}},
       "err:invalid args `id` for command `close_tab`: invalid type: string, expected u32"},
      {"main", kMainPage, "close_tab", {{"id", -1}},
       "err:invalid args `id` for command `close_tab`: invalid value: integer `-1`, expected u32"},
      {"main", kMainPage, "close_tab", {{"id", 4294967296ULL}},
       "err:invalid args `id` for command `close_tab`: invalid value: integer `4294967296`, expected u32"},
      // Granted, but no module answers it here.
      {"main", kMainPage, "tab_state", json::object(), "err:Command tab_state not found"},
      {"main", kMainPage, "no_such_command", json::object(), "err:Command no_such_command not allowed by ACL"},
      // No page may call these, the main page included.
      {"main", kMainPage, "preview_file", {{"path", "/tmp/a.glb"}}, "err:Command preview_file not allowed by ACL"},
      {"main", kMainPage, "preview_extensions", json::object(), "err:Command preview_extensions not allowed by ACL"},
      {"main", kMainPage, "translation_model_parts", {{"from", "en"}, {"to", "de"}},
       "err:Command translation_model_parts not allowed by ACL"},
      // The main webview showing a remote page has no grant.
      {"main", "https://" + kDomain + "/", "auth_status", json::object(), "err:Command auth_status not allowed by ACL"},
      // Product pages: only the two translation-model commands, only from their origins.
      {"tab-1", "https://editor." + kDomain + "/x?y#z", "translation_model_parts", {{"from", "en"}, {"to", "de"}},
       R"(ok:["en-de"])"},
      {"tab-1", "https://a.b." + kDomain + "/", "translation_model_parts", {{"from", "xx"}, {"to", "de"}},
       "err:no model for xx"},
      {"tab-2", "https://" + kDomain + "/", "translation_model_parts", {{"from", "en"}, {"to", "fr"}},
       R"(ok:["en-fr"])"},
      {"tab-3", "https://localhost:5173/", "translation_model_parts", {{"from", "en"}, {"to", "fr"}},
       R"(ok:["en-fr"])"},
      {"tab-3", "http://localhost:8080/", "translation_model_parts", {{"from", "en"}, {"to", "fr"}},
       R"(ok:["en-fr"])"},
      {"tab-1", "http://" + kDomain + "/", "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      {"tab-1", "https://" + kDomain + ":8443/", "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      {"tab-1", "https://evil" + kDomain + "/", "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      {"tab-1", "https://" + kDomain + ".evil.net/", "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      {"tab-1", "vexaro-quicklook://preview/", "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      {"tab-1", kMainPage, "translation_model_parts", json::object(),
       "err:Command translation_model_parts not allowed by ACL"},
      // A tab never gets the main page's grants through its window's label.
      {"tab-1", "https://editor." + kDomain + "/", "tab_state", json::object(), "err:Command tab_state not allowed by ACL"},
      {"tab-1", kMainPage, "auth_status", json::object(), "err:Command auth_status not allowed by ACL"},
      // Framework commands.
      {"main", kMainPage, "plugin:app|version", json::object(), R"(ok:"0.1.46")"},
      {"main", kMainPage, "plugin:app|name", json::object(), R"(ok:"Vexaro")"},
      {"main", kMainPage, "plugin:window|set_size", json::object(), "err:Command plugin:window|set_size not allowed by ACL"},
      {"main", kMainPage, "plugin:process|exit", json::object(), "err:Command plugin:process|exit not allowed by ACL"},
      {"main", kMainPage, "plugin:window|scale_factor", json::object(), "ok:2.0"},
      {"main", kMainPage, "plugin:window|inner_size", json::object(), R"(ok:{"width":2880,"height":1800})"},
      {"main", kMainPage, "plugin:tray|new", json::object(), "err:Command plugin:tray|new not found"},
      {"main", kMainPage, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
       "err:Not allowed to open url file:///etc/passwd"},
      {"main", kMainPage, "plugin:opener|open_url", {{"url", "https://example.org/a"}}, "ok:null"},
      {"tab-1", "https://editor." + kDomain + "/", "plugin:opener|open_url", {{"url", "https://example.org/"}},
       "err:Command plugin:opener|open_url not allowed by ACL"},
      {"main", kMainPage, "plugin:event|listen", {{"event", "bad event"}, {"handler", 1}},
       "err:invalid args `event` for command `plugin:event|listen`: Event name must include only alphanumeric "
       "characters, `-`, `/`, `:` and `_`."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.label, c.url, c.command, c.args), c.outcome) << c.label << " " << c.url << " " << c.command;
}

// Skips the permissions to show that the handler has its own second check. `tab_state` is not in
// this table and `close_tab` lacks its id, yet both get the product page message, so the rule runs
// first. The label must be exactly "main": "Main", "main2" and an empty label are treated as
// product pages.
TEST_F(DispatchTest, ProductPageRuleRunsBeforeLookupAndArguments) {
  struct Case {
    std::string label, command, outcome;
  } cases[] = {
      {"tab-1", "tab_state", "err:tab_state is not available to product pages"},
      {"Main", "auth_status", "err:auth_status is not available to product pages"},
      {"main2", "close_tab", "err:close_tab is not available to product pages"},
      {"", "no_such", "err:no_such is not available to product pages"},
      {"tab-9", "translation_model", ""},  // passes the rule, unknown to this table
      {"tab-9", "translation_model_parts", "err:invalid args `from` for command `translation_model_parts`: "
                                           "command translation_model_parts missing required key from"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{c.label, c.command, json::object(), responder};
    const bool handled = fw::invoke_handler(app_, table_, invoke);
    // An unknown command makes the handler return false without answering, so there is no answer
    // to wait for here. In the full route the "not found" error is given by the caller of the
    // handler.
    if (c.outcome.empty()) {
      EXPECT_FALSE(handled) << c.command;
      continue;
    }
    EXPECT_TRUE(handled);
    EXPECT_EQ(responder->wait(), c.outcome) << c.label << " " << c.command;
  }
}

// Runs the full route from the test's thread and compares thread ids.
TEST_F(DispatchTest, AsyncCommandsRunOffTheCallingThread) {
  std::thread::id ran_on;
  table_.add("reload_all_tabs", fw::CommandKind::Async, [&ran_on](fw::App&, fw::Invoke& c) {
    // Must come before `resolve`: the answer is what lets the test go on and read `ran_on`, so a
    // later write would race with that read.
    ran_on = std::this_thread::get_id();
    c.responder->resolve(nullptr);
  });
  EXPECT_EQ(call("main", kMainPage, "reload_all_tabs"), "ok:null");
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, EventsReachOnlyListeningWebviews) {
  // The answer is the handler number that was passed in. It serves as the event id when the
  // listener is removed below.
  EXPECT_EQ(call("main", kMainPage, "plugin:event|listen", {{"event", "tabs://state"}, {"handler", 3}}), "ok:3");
  app_.emit("tabs://state", json{{"tabs", json::array()}, {"activeId", nullptr}});
  app_.emit("vexaro://auth-changed", json{{"signedIn", false}});
  ASSERT_EQ(platform_.scripts().size(), 1u);
  const auto delivered = testing::delivered_events(platform_);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].label, "main");
  EXPECT_EQ(delivered[0].event, "tabs://state");
  // Compared as text, which also fixes the order of the members and that an absent active tab is
  // sent as null.
  EXPECT_EQ(delivered[0].payload.dump(), R"({"tabs":[],"activeId":null})");

  EXPECT_EQ(call("main", kMainPage, "plugin:event|unlisten", {{"event", "tabs://state"}, {"eventId", 3}}), "ok:null");
  app_.emit("tabs://state", json::object());
  // Still the one script from before: removing the listener ended delivery.
  EXPECT_EQ(platform_.scripts().size(), 1u);
}

// Calls the function the program itself uses, not the page command with its own list of allowed
// addresses. The refusals here come from the scheme check and the URL parser, and each message
// repeats the address.
TEST_F(DispatchTest, OpenInBrowserNamesTheUrlOnFailure) {
  struct Case {
    std::string url, opener_error, outcome;
  } cases[] = {
      {"https://example.org/", "", "ok:null"},
      {"mailto:a@example.org", "", "ok:null"},
      {"https://example.org/", "no handler", "err:Could not open https://example.org/: no handler"},
      {"file:///etc/passwd", "", "err:Could not open file:///etc/passwd: the file scheme is not handed to the system opener"},
      {"javascript:alert(1)", "", "err:Could not open javascript:alert(1): the javascript scheme is not handed to the system opener"},
      {"not a url", "", "err:Could not open not a url: relative URL without a base"},
  };
  for (const auto& c : cases) {
    // Set for each case, so the failure arranged for one does not carry over; an empty text means
    // the opener succeeds.
    platform_.fail_opener_with(c.opener_error);
    auto r = fw::open_in_browser(app_, c.url);
    EXPECT_EQ(r ? std::string("ok:null") : "err:" + r.error(), c.outcome) << c.url;
  }
  // The third entry is the call that failed with "no handler": it did reach the opener. The
  // refused schemes and the text that is no URL never got that far.
  EXPECT_EQ(platform_.opened(), (std::vector<std::string>{"https://example.org/", "mailto:a@example.org",
                                                           "https://example.org/"}));
}

// A page's text repeated in an error is cut to a few hundred characters; the wording
// around it stays.
TEST_F(DispatchTest, ErrorTextsRepeatAtMostAFewHundredCharactersOfTheInput) {
  // 10 << 20 is 10,485,760 characters, far past the limit, so an uncut repeat would be obvious.
  const std::string huge(10 << 20, 'x');
  // The ellipsis is added after the kept bytes and does not count towards the limit.
  const auto cut = [](std::size_t kept) { return std::string(kept, 'x') + "\u2026"; };
  const auto product_page_call = [&](const std::string& command) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{"tab-1", command, json::object(), responder};
    fw::invoke_handler(app_, table_, invoke);
    return responder->wait();
  };
  const auto open = [&](const std::string& url) {
    auto r = fw::open_in_browser(app_, url);
    return r ? std::string("ok") : "err:" + r.error();
  };
  // Has to come before the table below, because its calls run while the array is being built, not
  // in the loop.
  platform_.fail_opener_with("the opener failed");
  struct Case {
    const char* name;
    std::string outcome;
    std::string expected;
  } cases[] = {
      {"a product page calling a command", product_page_call(huge),
       "err:" + cut(MAX_ECHOED_BYTES) + " is not available to product pages"},
      {"the main page calling an unknown command", call("main", kMainPage, huge),
       "err:Command " + cut(MAX_ECHOED_BYTES) + " not allowed by ACL"},
      {"an address the opener may not take", call("main", kMainPage, "plugin:opener|open_url", {{"url", "file:///" + huge}}),
       "err:Not allowed to open url file:///" + cut(MAX_ECHOED_BYTES - 8)},
      {"an address that fails to open", open("https://example.org/" + huge),
       "err:Could not open https://example.org/" + cut(MAX_ECHOED_BYTES - 20) + ": the opener failed"},
      {"a scheme the opener refuses", open(huge + ":x"),
       "err:Could not open " + cut(MAX_ECHOED_BYTES) + ": the " + cut(MAX_ECHOED_BYTES) +
           " scheme is not handed to the system opener"},
      // A cut never splits a character: the two-byte letter that would end past the
      // limit goes whole.
      {"no cut inside a character", echoed(std::string(MAX_ECHOED_BYTES - 1, 'x') + "\u00e9" + std::string(50, 'y')),
       cut(MAX_ECHOED_BYTES - 1)},
      {"a text at the limit is whole", echoed(std::string(MAX_ECHOED_BYTES, 'x')), std::string(MAX_ECHOED_BYTES, 'x')},
      {"short texts unchanged", echoed("a\u00e9"), "a\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.name;
}

// A plain answer is the JSON value of its kind, written as a body that built the value
// itself would have answered it: an id stays an integer, a whole double keeps its
// fraction, a text never turns into a boolean.
TEST(Replies, AnswerTheJsonOfTheirKind) {
  // The extremes are there for a reason: 18446744073709551615 fits neither a signed 64-bit integer
  // nor, exactly, a double, and the value built elsewhere lists "b" before "a" to show that
  // members keep their order.
  struct Case {
    const char* name;
    Result<fw::Reply> reply;
    std::string outcome;
  } cases[] = {
      {"null", fw::Reply(), "ok:null"},
      {"boolean", fw::Reply(false), "ok:false"},
      {"tab id", fw::Reply(std::uint32_t{7}), "ok:7"},
      {"negative integer", fw::Reply(-3), "ok:-3"},
      {"largest unsigned", fw::Reply(std::numeric_limits<std::uint64_t>::max()), "ok:18446744073709551615"},
      {"whole number", fw::Reply(2.0), "ok:2.0"},
      {"text", fw::Reply("say \"hi\"\n"), R"(ok:"say \"hi\"\n")"},
      {"no texts", fw::Reply(std::vector<std::string>{}), "ok:[]"},
      {"texts", fw::Reply(std::vector<std::string>{"en-de", "\u00fc"}), "ok:[\"en-de\",\"\u00fc\"]"},
      {"value built elsewhere", fw::Reply(JsonBox(json{{"b", 1}, {"a", nullptr}})), R"(ok:{"b":1,"a":null})"},
      {"error", make_error("No tab 4"), "err:No tab 4"},
  };
  for (const auto& c : cases) {
    testing::RecordingResponder responder;
    fw::answer(responder, c.reply);
    EXPECT_EQ(responder.answer(), c.outcome) << c.name;
  }
  // A result without a value still needs an answer for the page: success becomes null, and failure
  // carries its text like any other.
  testing::RecordingResponder done, failed;
  fw::answer(done, ok());
  fw::answer(failed, Result<void>(make_error("The main window is gone")));
  EXPECT_EQ(done.answer(), "ok:null");
  EXPECT_EQ(failed.answer(), "err:The main window is gone");
}

// The thread that runs this test plays the main thread. Waiting there for work queued to itself
// would never end, so the call must throw instead of blocking.
TEST(MainThreadWait, RefusesOnTheMainThread) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  EXPECT_THROW(platform.run_on_main_and_wait([] { return 1; }), std::logic_error);
  // Zero means that no result has arrived yet, so the worker's value has to be something else for
  // the loop to end. It is atomic because two threads use it.
  std::atomic<int> got = 0;
  // The worker blocks until its task has run on the main thread. The loop that follows does that
  // by draining the queue; joining first would leave both threads waiting for each other.
  std::thread worker([&] { got = platform.run_on_main_and_wait([] { return 42; }); });
  while (got == 0) platform.drain_main();
  worker.join();
  EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace vexaro

namespace vexaro {
namespace {

TEST(DistributionChannel, FixedAnswers) {
  testing::FakePlatform platform;
  const auto policy = config::build_access_policy();
  fw::App app(platform, {}, policy);
  const auto table = lib::build_command_table();
  app.set_invoke_handler([&](fw::Invoke& call) { return fw::invoke_handler(app, table, call); });
  struct Case {
    const char *command, *outcome;
  } cases[] = {
      {"distribution_channel", R"(ok:"direct")"},
      {"open_microsoft_store", "err:The Microsoft Store is only available on Windows."},
      {"microsoft_store_update", "ok:null"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    app.handle_page_command(fw::Invoke{"main", c.command, json::object(), responder}, "main",
                            "vexaro-app://localhost/index.html");
    EXPECT_EQ(responder->wait(), c.outcome) << c.command;
  }
  // None of the three calls handed an address to the system opener, not even the one meant to open
  // a store.
  EXPECT_TRUE(platform.opened().empty());
}

}  // namespace
}  // namespace vexaro
