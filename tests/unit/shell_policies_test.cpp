// The decisions and parsers of the desktop shell, as tables: the main webview's
// navigation policy, the bridge's messages, accelerators and the window's own keys, the
// predefined menu items, the picker's patterns, the launch arguments and the opener's
// rule.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/accelerators.h"
#include "framework/bridge_message.h"
#include "framework/json.h"
#include "framework/launch_args.h"
#include "framework/menu.h"
#include "framework/navigation_policy.h"
#include "framework/opener.h"

namespace vexaro {
namespace {

using fw::NavigationRequest;
using fw::NavigationType;
using fw::NavigationVerdict;
using Kind = NavigationRequest::Kind;

constexpr const char* kPage = "vexaro-app://localhost/index.html";

// A table of single requests, with both decision functions run on the same one. Pairs of rows
// differ in one column to show what decides: "mailto:" with type Other is RefuseAndOpen with a
// gesture and Refuse without, while an https address with type Other and a gesture still proceeds,
// since a web address needs LinkClicked as well before it is handed over.
TEST(MainWebviewPolicy, Decisions) {
  struct Case {
    const char* name;
    Kind kind;
    std::string url;
    NavigationType type;
    // Whether the user caused the request, independent of its type: a scripted a.click() has type
    // LinkClicked and no gesture, which is why the two are separate columns.
    bool gesture;
    // Set in rows of kind Response whose document is for the top frame. A response with false here
    // belongs to a subframe and may come from elsewhere, as the embed row shows.
    bool main_resource;
    NavigationVerdict verdict;
  } cases[] = {
      // The application's own page loads.
      {"own page, scripted", Kind::Navigation, kPage, NavigationType::Other, false, false, NavigationVerdict::Proceed},
      {"own page, other path", Kind::Navigation, "vexaro-app://localhost/settings", NavigationType::LinkClicked, true,
       false, NavigationVerdict::Proceed},
      // Nothing that is not a web page loads anywhere: it could be the top frame leaving.
      {"about:blank", Kind::Navigation, "about:blank", NavigationType::Other, false, false, NavigationVerdict::Refuse},
      {"about:blank on a click", Kind::Navigation, "about:blank", NavigationType::Other, true, false,
       NavigationVerdict::Refuse},
      {"about:srcdoc", Kind::Navigation, "about:srcdoc", NavigationType::Other, false, false,
       NavigationVerdict::Refuse},
      {"data URL", Kind::Navigation, "data:text/html,hi", NavigationType::Other, false, false,
       NavigationVerdict::Refuse},
      {"blob URL", Kind::Navigation, "blob:http://127.0.0.1:9/1", NavigationType::Other, false, false,
       NavigationVerdict::Refuse},
      // Elsewhere: only what the user clicked leaves, and only to the opener.
      {"link clicked to the web", Kind::Navigation, "https://vexaro.test/help", NavigationType::LinkClicked, true,
       false, NavigationVerdict::RefuseAndOpen},
      {"tel link", Kind::Navigation, "tel:+123", NavigationType::LinkClicked, true, false,
       NavigationVerdict::RefuseAndOpen},
      {"script run by a click, mailto", Kind::Navigation, "mailto:a@vexaro.test", NavigationType::Other, true, false,
       NavigationVerdict::RefuseAndOpen},
      {"script alone, mailto", Kind::Navigation, "mailto:a@vexaro.test", NavigationType::Other, false, false,
       NavigationVerdict::Refuse},
      {"link to a file URL", Kind::Navigation, "file:///etc/passwd", NavigationType::LinkClicked, true, false,
       NavigationVerdict::Refuse},
      {"link to javascript:", Kind::Navigation, "javascript:alert(1)", NavigationType::LinkClicked, true, false,
       NavigationVerdict::Refuse},
      {"link to another custom scheme", Kind::Navigation, "vexaro-quicklook://preview/", NavigationType::LinkClicked,
       true, false, NavigationVerdict::Refuse},
      {"link to the asset scheme on another host", Kind::Navigation, "vexaro-app://evil/index.html",
       NavigationType::LinkClicked, true, false, NavigationVerdict::Refuse},
      // A frame's own loads stay in the frame, whatever a script does: nothing is handed
      // over without the user (the top frame is stopped by the content rules).
      {"scripted a.click()", Kind::Navigation, "https://vexaro.test/help", NavigationType::LinkClicked, false, false,
       NavigationVerdict::Proceed},
      {"form.submit()", Kind::Navigation, "http://127.0.0.1:9/f", NavigationType::FormSubmitted, false, false,
       NavigationVerdict::Proceed},
      {"form submitted by a click", Kind::Navigation, "http://127.0.0.1:9/f", NavigationType::FormSubmitted, true,
       false, NavigationVerdict::Proceed},
      {"location set by a click", Kind::Navigation, "https://vexaro.test/x", NavigationType::Other, true, false,
       NavigationVerdict::Proceed},
      {"frame load, scripted", Kind::Navigation, "https://www.youtube.com/embed/x", NavigationType::Other, false, false,
       NavigationVerdict::Proceed},
      {"reload of a frame", Kind::Navigation, "https://vexaro.test/", NavigationType::Reload, false, false,
       NavigationVerdict::Proceed},
      {"back-forward", Kind::Navigation, "https://vexaro.test/", NavigationType::BackForward, false, false,
       NavigationVerdict::Proceed},
      // New windows are never opened here; the user's go to the opener.
      {"new window by a link", Kind::NewWindow, "https://vexaro.test/", NavigationType::LinkClicked, true, false,
       NavigationVerdict::RefuseAndOpen},
      {"new window by a scripted a.click()", Kind::NewWindow, "https://vexaro.test/", NavigationType::LinkClicked,
       false, false, NavigationVerdict::Refuse},
      {"new window, scripted", Kind::NewWindow, "https://vexaro.test/", NavigationType::Other, false, false,
       NavigationVerdict::Refuse},
      {"new window by a form, even on a click", Kind::NewWindow, "https://vexaro.test/", NavigationType::FormSubmitted,
       true, false, NavigationVerdict::Refuse},
      {"new window of the own page", Kind::NewWindow, kPage, NavigationType::LinkClicked, true, false,
       NavigationVerdict::Refuse},
      {"new window to a file", Kind::NewWindow, "file:///tmp/x", NavigationType::LinkClicked, true, false,
       NavigationVerdict::Refuse},
      {"window.open with a gesture", Kind::CreateView, "https://vexaro.test/", NavigationType::Other, true, false,
       NavigationVerdict::RefuseAndOpen},
      {"window.open without one", Kind::CreateView, "https://vexaro.test/", NavigationType::LinkClicked, false, false,
       NavigationVerdict::Refuse},
      {"window.open of nothing", Kind::CreateView, "", NavigationType::Other, true, false, NavigationVerdict::Refuse},
      {"window.open of a file", Kind::CreateView, "file:///tmp/x", NavigationType::Other, true, false,
       NavigationVerdict::Refuse},
      // Responses: the top frame's document comes from the asset origin only.
      {"top document from elsewhere", Kind::Response, "https://vexaro.test/", NavigationType::Other, false, true,
       NavigationVerdict::Refuse},
      {"top document, about:blank", Kind::Response, "about:blank", NavigationType::Other, false, true,
       NavigationVerdict::Refuse},
      {"top document, own page", Kind::Response, kPage, NavigationType::Other, false, true, NavigationVerdict::Proceed},
      {"a frame's document from elsewhere", Kind::Response, "https://www.youtube.com/embed/x", NavigationType::Other,
       false, false, NavigationVerdict::Proceed},
  };
  for (const auto& c : cases) {
    // A fresh request per row, so no field carries over from the row before. The modifiers are
    // left at their default, on which the second check in this loop depends.
    NavigationRequest r;
    r.kind = c.kind;
    r.url = c.url;
    r.type = c.type;
    r.user_gesture = c.gesture;
    // A gesture is given as button 1, the button the modified-click rule looks for. That way the
    // missing modifier key is what makes that rule proceed on link clicks, not a missing button.
    r.mouse_button = c.gesture ? 1 : 0;
    r.main_frame_main_resource = c.main_resource;
    // The row's name is printed on failure because several rows share the same URL and verdict.
    EXPECT_EQ(fw::decide_main_webview_navigation(r), c.verdict) << c.name;
    // Without a modifier key no click is taken as a modified one.
    EXPECT_EQ(fw::decide_modified_link_click(r), NavigationVerdict::Proceed) << c.name;
  }
}

// The modified-click rule takes over a request when several conditions hold together: a link
// click, a real gesture, button 1, Ctrl or Shift held, neither Alt nor Super held, and a scheme
// meant for the opener. The Proceed rows each break one of these, so a condition dropped from the
// rule makes a row fail.
TEST(ModifiedLinkClicks, CtrlOrShiftClickedLinksGoToTheOpener) {
  struct Case {
    const char* name;
    std::string url;
    NavigationType type;
    bool gesture;
    // 1 is the main button and 2 the middle one; 0 is a link followed from the keyboard. With Ctrl
    // held, 1 goes to the opener and the other two proceed.
    unsigned button;
    // The four flags are, in order, Ctrl, Shift, Alt and Super, as the row names show: {true,
    // false, true, false} is Ctrl+Alt.
    fw::NavigationModifiers mods;
    NavigationVerdict verdict;
  } cases[] = {
      {"ctrl-click", "https://example.org/", NavigationType::LinkClicked, true, 1, {true, false, false, false},
       NavigationVerdict::RefuseAndOpen},
      {"shift-click", "http://example.org/", NavigationType::LinkClicked, true, 1, {false, true, false, false},
       NavigationVerdict::RefuseAndOpen},
      {"ctrl+shift-click, mailto", "mailto:a@example.org", NavigationType::LinkClicked, true, 1,
       {true, true, false, false}, NavigationVerdict::RefuseAndOpen},
      {"ctrl-click, tel", "tel:+1", NavigationType::LinkClicked, true, 1, {true, false, false, false},
       NavigationVerdict::RefuseAndOpen},
      // The page's own handling, and everything that is not such a click.
      {"plain click", "https://example.org/", NavigationType::LinkClicked, true, 1, {}, NavigationVerdict::Proceed},
      {"ctrl+alt-click", "https://example.org/", NavigationType::LinkClicked, true, 1, {true, false, true, false},
       NavigationVerdict::Proceed},
      {"ctrl+super-click", "https://example.org/", NavigationType::LinkClicked, true, 1, {true, false, false, true},
       NavigationVerdict::Proceed},
      {"ctrl with the middle button", "https://example.org/", NavigationType::LinkClicked, true, 2,
       {true, false, false, false}, NavigationVerdict::Proceed},
      {"ctrl with the keyboard", "https://example.org/", NavigationType::LinkClicked, true, 0,
       {true, false, false, false}, NavigationVerdict::Proceed},
      {"scripted click while ctrl is held", "https://example.org/", NavigationType::LinkClicked, false, 1,
       {true, false, false, false}, NavigationVerdict::Proceed},
      {"form submitted with ctrl", "https://example.org/", NavigationType::FormSubmitted, true, 1,
       {true, false, false, false}, NavigationVerdict::Proceed},
      {"ctrl-click to a file", "file:///etc/passwd", NavigationType::LinkClicked, true, 1,
       {true, false, false, false}, NavigationVerdict::Proceed},
      {"ctrl-click to a data URL", "data:text/html,x", NavigationType::LinkClicked, true, 1,
       {true, false, false, false}, NavigationVerdict::Proceed},
  };
  for (const auto& c : cases) {
    // The kind stays at its default for the first check and is changed afterwards for the second,
    // so the order of the two checks matters.
    NavigationRequest r;
    r.url = c.url;
    r.type = c.type;
    r.user_gesture = c.gesture;
    r.mouse_button = c.button;
    r.modifiers = c.mods;
    EXPECT_EQ(fw::decide_modified_link_click(r), c.verdict) << c.name;
    // The same request asking for a new window is the new-window rule's.
    r.kind = Kind::NewWindow;
    // Proceed means here that this rule has no say, not that a window opens. The rows of kind
    // NewWindow in the table above are refused, with or without the opener, by
    // decide_main_webview_navigation.
    EXPECT_EQ(fw::decide_modified_link_click(r), NavigationVerdict::Proceed) << c.name;
  }
}

// The content rules are the part of the policy that can tell the top frame from a subframe before
// a document loads. They are compared as parsed JSON, so spacing in the rule text does not matter,
// but the order of the two rules does.
TEST(MainWebviewPolicy, ContentRulesBlockTopFrameDocumentsButTheAssetOrigin) {
  const auto rules = json::parse(fw::main_webview_content_rules());
  // Both checks are fatal because the lines after them index into the array and read members of
  // its second entry.
  ASSERT_TRUE(rules.is_array());
  ASSERT_EQ(rules.size(), 2u);
  // The block is limited to documents in the top frame. Without "load-context" it would stop
  // embedded frames too, which the navigation table lets load.
  EXPECT_EQ(rules[0], json::parse(R"({"trigger":{"url-filter":".*","resource-type":["document"],
                                       "load-context":["top-frame"]},"action":{"type":"block"}})"));
  // "ignore-previous-rules" cancels rules that stand before it, so the exemption has to come
  // second; placed first it would cancel nothing and the application's own page would be blocked.
  EXPECT_EQ(rules[1], json::parse(R"({"trigger":{"url-filter":"^vexaro-app://localhost/"},
                                       "action":{"type":"ignore-previous-rules"}})"));
  // The exemption is anchored at the start and ends with the origin's slash: no other host
  // of the scheme, and no origin that only begins like it.
  const std::regex exempt(rules[1]["trigger"]["url-filter"].get<std::string>());
  // The near misses matter more than the hits: "localhost.evil" and "localhostx" share the prefix
  // up to the host and fail at the slash, and the evil.test address contains the whole origin but
  // not at its start.
  struct Case {
    const char* url;
    bool exempt;
  } cases[] = {
      {kPage, true},
      {"vexaro-app://localhost/assets/a.js", true},
      {"vexaro-app://localhost.evil/index.html", false},
      {"vexaro-app://localhostx/", false},
      {"https://evil.test/vexaro-app://localhost/", false},
      {"about:blank", false},
  };
  // The search is unanchored on purpose, as the filter has to match a prefix and not the whole
  // URL. The "^" in the filter itself does the anchoring, and regex_match would wrongly fail on
  // "/index.html" after the origin.
  for (const auto& c : cases) EXPECT_EQ(std::regex_search(c.url, exempt), c.exempt) << c.url;
}

TEST(MainWebviewPolicy, TheTopFrameStaysOnTheAssetOrigin) {
  struct Case {
    const char* url;
    // One column serves both functions: an error page may appear for exactly those URLs that were
    // allowed to load.
    bool loads;
  } cases[] = {
      {kPage, true},
      {"vexaro-app://localhost/", true},
      {"vexaro-app://other/index.html", false},
      {"about:blank", false},
      {"https://vexaro.test/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::main_webview_may_load(c.url), c.loads) << c.url;
    // A refused load leaves the page as it was, without an error page.
    EXPECT_EQ(fw::main_webview_shows_load_error(c.url), c.loads) << c.url;
  }
}

// A message is read in two stages with distinct errors. One without a textual key and command is
// malformed; one of the right shape with another key is refused as not coming from the bridge. An
// empty key is text, so it falls in the second group.
TEST(BridgeMessages, OnlyTheBridgeWithItsKeyCalls) {
  const std::string key = "k3y";
  // Seventy nested arrays inside the message object and its "args" object make 72 levels, which is
  // refused as malformed.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  // Sixty arrays in the same place make 62 levels and are accepted, so the depth bound lies
  // between the two. Changing the bound means choosing these two counts again.
  const std::string ok_depth = std::string(60, '[') + std::string(60, ']');
  struct Case {
    const char* name;
    // nullopt stands for a message that was not text at all, which a string, even an empty one,
    // could not express.
    std::optional<std::string> text;
    std::string outcome;  // "command args" or "err:<text>"
  } cases[] = {
      {"a call", R"({"key":"k3y","cmd":"tab_state","args":{"id":1}})", R"(tab_state {"id":1})"},
      {"members in any order", R"({"args":{"b":1,"a":2},"cmd":"x","key":"k3y"})", R"(x {"b":1,"a":2})"},
      {"no args", R"({"key":"k3y","cmd":"x"})", "x {}"},
      {"args not an object", R"({"key":"k3y","cmd":"x","args":[1]})", "x {}"},
      {"nested args within the bound", R"({"key":"k3y","cmd":"x","args":{"a":)" + ok_depth + "}}",
       R"(x {"a":)" + ok_depth + "}"},
      {"wrong key", R"({"key":"k3z","cmd":"x"})", "err:Command refused: the caller is not the page's bridge"},
      {"empty key", R"({"key":"","cmd":"x"})", "err:Command refused: the caller is not the page's bridge"},
      {"key not text", R"({"key":1,"cmd":"x"})", "err:Malformed command message"},
      {"no key", R"({"cmd":"x"})", "err:Malformed command message"},
      {"no command", R"({"key":"k3y"})", "err:Malformed command message"},
      {"command not text", R"({"key":"k3y","cmd":["x"]})", "err:Malformed command message"},
      {"not an object", R"(["k3y","x"])", "err:Malformed command message"},
      {"not JSON", "{key:k3y}", "err:Malformed command message"},
      {"not text at all", std::nullopt, "err:Malformed command message"},
      {"nested too deep", R"({"key":"k3y","cmd":"x","args":{"a":)" + deep + "}}", "err:Malformed command message"},
  };
  for (const auto& c : cases) {
    // Missing args and args of another type, such as [1], both end as an empty object, so a
    // command receives an object in either case.
    const auto r = fw::read_bridge_message(c.text, key);
    // Success and failure are folded into one string to keep the table flat. dump() writes compact
    // JSON with the members in the order they were sent, so the expected text must have no spaces
    // and keep {"b":1,"a":2} as it is.
    EXPECT_EQ(r ? r->command + " " + r->args.dump() : "err:" + r.error(), c.outcome) << c.name;
  }
}

// Parsing and writing back are tested together. Modifiers may come in either order but are written
// in a fixed one: "Shift+Ctrl+W" parses to Ctrl and Shift with "w", and is written
// "<Control><Shift>w". A single letter becomes lower case, while names such as "Tab" and "F5" keep
// theirs.
TEST(Accelerators, Parsing) {
  using A = fw::Accelerator;
  struct Case {
    const char* text;
    // The fields are Ctrl, Shift, Alt and the key. nullopt marks text with a modifier the parser
    // does not know; modifier names are case-sensitive, so "ctrl+k" is one of these.
    std::optional<A> parsed;
    // Left empty in the rows that do not parse, where it is not compared.
    const char* toolkit;
  } cases[] = {
      {"Ctrl+O", A{true, false, false, "o"}, "<Control>o"},
      {"Ctrl+Shift+B", A{true, true, false, "b"}, "<Control><Shift>b"},
      {"Control+Alt+Delete", A{true, false, true, "Delete"}, "<Control><Alt>Delete"},
      {"Shift+Ctrl+W", A{true, true, false, "w"}, "<Control><Shift>w"},
      {"Ctrl+Tab", A{true, false, false, "Tab"}, "<Control>Tab"},
      {"Ctrl+Shift+Tab", A{true, true, false, "Tab"}, "<Control><Shift>Tab"},
      {"Ctrl+1", A{true, false, false, "1"}, "<Control>1"},
      {"F5", A{false, false, false, "F5"}, "F5"},
      {"Ctrl++", A{true, false, false, "+"}, "<Control>+"},
      // A trailing "+" is not a separator; the toolkit refuses what remains.
      {"Ctrl+", A{false, false, false, "Ctrl+"}, "Ctrl+"},
      {"Super+K", std::nullopt, ""},
      {"ctrl+k", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = fw::parse_accelerator(c.text);
    // Comparing the optionals covers both outcomes at once: a row expecting nullopt fails if
    // something was parsed, and the other way round.
    EXPECT_EQ(parsed, c.parsed) << c.text;
    // The check above is not fatal, so the loop goes on after a mismatch and must not dereference
    // an empty result.
    if (parsed) {
      EXPECT_EQ(fw::toolkit_accelerator(*parsed), c.toolkit) << c.text;
    }
  }
}

// An accelerator shown in a menu is not necessarily bound to a key. Two things keep it off the
// window: the item being marked label-only, and the key being Ctrl+Tab or Ctrl+Shift+Tab, which
// window_key_menu_event answers for.
TEST(Accelerators, WhichAreBoundToTheWindow) {
  // Builds an item with just the two fields the rule is tested on; the rest keep their defaults.
  auto item = [](const char* accelerator, bool label_only) {
    fw::MenuItem i;
    i.accelerator = accelerator;
    i.accelerator_label_only = label_only;
    return i;
  };
  struct Case {
    fw::MenuItem item;
    bool bound;
  } cases[] = {
      {item("Ctrl+O", false), true},
      {item("Ctrl+C", true), false},  // editing keys stay with the page
      {item("Ctrl+Tab", false), false},
      {item("Ctrl+Shift+Tab", false), false},
  };
  // The parse result is dereferenced without a check, so an accelerator added to this table must
  // be one that parse_accelerator accepts.
  for (const auto& c : cases)
    EXPECT_EQ(fw::binds_accelerator(c.item, *fw::parse_accelerator(c.item.accelerator)), c.bound) << c.item.accelerator;
}

// Shift+Tab commonly arrives under its own key name, ISO_Left_Tab, so both names have to lead to
// "tab-prev". That name means backwards even without the Shift flag, but Ctrl is needed with
// either name.
TEST(Accelerators, KeysTheWindowTakesFirst) {
  struct Case {
    const char* key;
    bool control, shift;
    // The id of the menu event to raise, or nullopt when the key is not one the window takes and
    // goes on its normal way.
    std::optional<std::string> event;
  } cases[] = {
      {"Tab", true, false, "tab-next"},
      {"Tab", true, true, "tab-prev"},
      {"ISO_Left_Tab", true, true, "tab-prev"},
      {"ISO_Left_Tab", true, false, "tab-prev"},
      {"Tab", false, false, std::nullopt},
      {"ISO_Left_Tab", false, true, std::nullopt},
      {"w", true, false, std::nullopt},
  };
  // The two flags are printed after the key because the same key name stands in several rows.
  for (const auto& c : cases)
    EXPECT_EQ(fw::window_key_menu_event(c.key, c.control, c.shift), c.event) << c.key << c.control << c.shift;
}

// Follows a predefined kind through to a custom item and back from the item's id to the kind, so
// the two directions of the table cannot drift apart for these rows.
TEST(PredefinedMenuItems, TableBothWays) {
  using K = fw::MenuItem::Kind;
  struct Case {
    K kind;
    // The leading \x01 sets predefined ids apart from an application's own. The literal is split
    // because a hex escape takes in as many hex digits as follow: unsplit, the "ab" of "about"
    // would become part of the escape.
    const char* id;
    const char* label;
    const char* accelerator;
    // True for Paste, whose key is shown but left to the page, as for Ctrl+C in the binding test;
    // Quit and Minimize have keys that may be bound.
    bool label_only;
  } cases[] = {
      {K::About, "\x01" "about", "About", "", false},
      {K::Quit, "\x01" "quit", "Quit", "Ctrl+Q", false},
      {K::Paste, "\x01" "paste", "Paste", "Ctrl+V", true},
      {K::Minimize, "\x01" "minimize", "Minimize", "Ctrl+M", false},
  };
  for (const auto& c : cases) {
    // The result carries the kind Custom, so the original kind survives only in the id. That makes
    // the id lookup below the sole way back to it.
    const auto item = fw::predefined_as_custom(c.kind);
    EXPECT_EQ(item.kind, K::Custom);
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.label, c.label);
    EXPECT_EQ(item.accelerator, c.accelerator);
    EXPECT_EQ(item.accelerator_label_only, c.label_only) << c.label;
    EXPECT_TRUE(fw::is_predefined_id(c.id));
    EXPECT_EQ(fw::predefined_kind_of(c.id), c.kind) << c.label;
  }
  // The prefix and the name are checked separately. "quit" without the prefix is an ordinary id,
  // while the prefixed "reload" counts as predefined by its form but has no kind, so a caller must
  // expect nullopt even for an id that passes is_predefined_id.
  for (const char* other : {"quit", "tab-close", "", "\x01" "reload"}) {
    EXPECT_EQ(fw::predefined_kind_of(other), std::nullopt) << other;
    // For the empty string, other[0] is the terminating nul, so the expected answer is false
    // without a special case.
    EXPECT_EQ(fw::is_predefined_id(other), other[0] == '\x01') << other;
  }
}

// Glob patterns are case-sensitive, so each ASCII letter is turned into a bracket pair of both
// cases, lower case first whatever the input: "PLY" gives "*.[pP][lL][yY]". Digits, dots and
// non-ASCII bytes are copied unchanged, and an empty extension leaves just "*.".
TEST(FilePicker, PatternsMatchAnyLetterCase) {
  struct Case {
    const char* extension;
    const char* pattern;
  } cases[] = {
      {"glb", "*.[gG][lL][bB]"},
      {"PLY", "*.[pP][lL][yY]"},
      {"3mf", "*.3[mM][fF]"},
      {"spz", "*.[sS][pP][zZ]"},
      {"splat.gz", "*.[sS][pP][lL][aA][tT].[gG][zZ]"},
      {"", "*."},
      {"é", "*.é"},  // only ASCII letters have a case here
  };
  for (const auto& c : cases) EXPECT_EQ(fw::any_case_pattern(c.extension), c.pattern) << c.extension;
}

TEST(LaunchArguments, AutomationFlagAndArguments) {
  struct Case {
    // Pointers and not strings, so that a row can contain a null entry, which is read as empty
    // text and keeps its position.
    std::vector<const char*> argv;
    std::vector<std::string> args;
    // Set by an exact match: "--automation=1" is an ordinary argument and stays in args.
    bool automation;
  } cases[] = {
      {{"/usr/bin/vexaro-desktop"}, {}, false},
      {{"vexaro-desktop", "--automation"}, {}, true},
      {{"vexaro-desktop", "a.glb", "--automation", "vexaro://x"}, {"a.glb", "vexaro://x"}, true},
      {{"vexaro-desktop", "--automation=1", "-"}, {"--automation=1", "-"}, false},
      {{"vexaro-desktop", nullptr, "b.ply"}, {"", "b.ply"}, false},
      {{"--automation"}, {}, false},  // the program path is never an argument
  };
  for (const auto& c : cases) {
    // The vector has no closing null pointer as a real argv has, so the reader must stop at the
    // count it is given.
    const auto read = fw::read_launch_args(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(read.args, c.args);
    EXPECT_EQ(read.automation, c.automation);
    // Fatal, because the loop below indexes read.argv by the length of the input.
    ASSERT_EQ(read.argv.size(), c.argv.size());
    for (std::size_t i = 0; i < c.argv.size(); ++i) EXPECT_EQ(read.argv[i], c.argv[i] ? c.argv[i] : "");
  }
  // A count of zero with no array must give an empty result without touching the pointer or
  // looking for a program path.
  EXPECT_TRUE(fw::read_launch_args(0, nullptr).argv.empty());
}

// check_opener_url works on a whole URL and is_opener_scheme on a bare scheme. Text that is not an
// absolute URL fails in parsing, before its scheme could be judged, and so has a different kind of
// error.
TEST(OpenerRule, SchemesAndErrors) {
  struct Case {
    const char* url;
    // The full message is compared, including the scheme's name in it, so rewording it in the
    // opener means changing these rows.
    const char* error;  // empty: handed over
  } cases[] = {
      {"https://vexaro.test/", ""},
      {"HTTP://vexaro.test/", ""},
      {"mailto:a@vexaro.test", ""},
      {"tel:+44", ""},
      {"file:///etc/passwd", "the file scheme is not handed to the system opener"},
      {"javascript:alert(1)", "the javascript scheme is not handed to the system opener"},
      {"vexaro://auth", "the vexaro scheme is not handed to the system opener"},
      {"ftp://x.test/", "the ftp scheme is not handed to the system opener"},
      {"not a url", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    const auto r = fw::check_opener_url(c.url);
    // A success is turned into empty text so that one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.url;
  }
  for (const char* s : {"http", "https", "mailto", "tel"}) EXPECT_TRUE(fw::is_opener_scheme(s)) << s;
  for (const char* s : {"HTTP", "file", "data", "blob", ""}) EXPECT_FALSE(fw::is_opener_scheme(s)) << s;
}

}  // namespace
}  // namespace vexaro
