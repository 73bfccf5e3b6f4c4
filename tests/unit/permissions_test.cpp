/*
 * Compares the program's access policy with its command table and with fixed expectations about
 * who may call what. The policy comes from config::build_access_policy() and the registered names
 * from lib::build_command_table(); both are reduced to sets of strings, so order and repetition
 * play no part. Keys that begin with "plugin:" belong to the framework and are split off, because
 * the program's own commands follow stricter rules. Adding or moving a command therefore means
 * changing the configured lists, the table and the counts below together. The last test stands
 * apart and pins down the matching of patterns such as "tab-*".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/permissions.h"
#include "lib/commands.h"

namespace vexaro {
namespace {

// Takes any range whose elements convert to std::string. Repeated names collapse, so the sizes
// checked later count distinct commands.
std::set<std::string> as_set(auto const& list) {
  std::set<std::string> out;
  for (const auto& c : list) out.insert(std::string(c));
  return out;
}

// Granted commands whose modules have not landed yet: granted, registered nowhere. A
// command leaves this list when its module registers it, so the list only shrinks.
const std::set<std::string> kGrantedButNotYetRegistered = {};

// rfind with position 0 tests the start of the key only, so a "plugin:" further inside a name does
// not count.
bool is_framework_key(const std::string& key) { return key.rfind("plugin:", 0) == 0; }

// "plugin:updater|check" -> "updater".
std::string family_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

// Looks at the keys alone: a command whose list of grants is empty would still be returned here,
// which is why the shape of the grants has its own test.
std::set<std::string> granted_program_commands(const fw::AccessPolicy& policy) {
  std::set<std::string> out;
  for (const auto& [key, grants] : policy.allowed)
    if (key.rfind("plugin:", 0) != 0) out.insert(key);
  return out;
}

// The grants and the command table never drift apart, checked both ways: every granted
// command is registered, and every registered command is granted or explicitly granted
// to no page.
TEST(Permissions, GrantsAndTheRegisteredCommandsMatchBothWays) {
  const auto policy = config::build_access_policy();
  const auto granted = granted_program_commands(policy);
  const auto ungranted = as_set(config::kUngrantedProgramCommands);
  // Program and framework names are kept apart because a program command may be deliberately
  // ungranted, while a registered framework command has to be granted.
  std::set<std::string> registered, registered_framework;
  for (const auto& c : lib::build_command_table().names())
    (is_framework_key(c) ? registered_framework : registered).insert(c);

  for (const auto& c : granted)
    EXPECT_TRUE(registered.count(c) || kGrantedButNotYetRegistered.count(c)) << c << " is granted but registered nowhere";
  for (const auto& c : registered)
    EXPECT_TRUE(granted.count(c) || ungranted.count(c)) << c << " is registered but neither granted nor listed as ungranted";
  // Stops the waiting list from going stale: an entry must still be granted and must leave the
  // list once it is registered. With an empty list the loop checks nothing.
  for (const auto& c : kGrantedButNotYetRegistered) {
    EXPECT_TRUE(granted.count(c)) << c << " is waiting for registration but not granted";
    EXPECT_FALSE(registered.count(c)) << c << " is registered now: take it off the waiting list";
  }
  for (const auto& c : ungranted) EXPECT_FALSE(granted.count(c)) << c << " is listed as ungranted but granted";

  // Framework families whose commands the table holds (the updater's): each registered one
  // is granted, and each granted one of such a family is registered.
  EXPECT_FALSE(registered_framework.empty());
  // Only families found in the table are checked in reverse. A registered "plugin:updater|check"
  // yields "updater", and from then on each granted "plugin:updater|..." key must be registered
  // too; grants of other families are passed over.
  std::set<std::string> families;
  for (const auto& c : registered_framework) {
    EXPECT_TRUE(policy.allowed.count(c)) << c << " is registered but not granted";
    families.insert(family_of(c));
  }
  for (const auto& [key, grants] : policy.allowed) {
    if (is_framework_key(key) && families.count(family_of(key))) {
      EXPECT_TRUE(registered_framework.count(key)) << key << " is granted but registered nowhere";
    }
  }
}

// The three groups of program commands and the shape of their grants.
TEST(Permissions, MainPageProductPagesAndNoPage) {
  const auto main = as_set(config::kMainWindowProgramCommands);
  const auto product = as_set(fw::PRODUCT_PAGE_COMMANDS);
  const auto none = as_set(config::kUngrantedProgramCommands);
  EXPECT_EQ(main.size(), 27u);
  EXPECT_EQ(product.size(), 2u);
  EXPECT_EQ(none.size(), 2u);

  // insert() reports false for a name already present, so a command listed in two groups is named
  // in the failure. With no overlap the total is 27 + 2 + 2 = 31.
  std::set<std::string> all;
  for (const auto* group : {&main, &product, &none})
    for (const auto& c : *group) EXPECT_TRUE(all.insert(c).second) << c << " is in two groups";
  EXPECT_EQ(all.size(), 31u);

  const auto policy = config::build_access_policy();
  std::set<std::string> main_and_product = main;
  main_and_product.insert(product.begin(), product.end());
  EXPECT_EQ(granted_program_commands(policy), main_and_product);
  // A main page command has exactly one grant, for local content in the webview "main"; the empty
  // window list means that nothing is granted by window.
  for (const auto& c : main) {
    const auto& grants = policy.allowed.at(c);
    ASSERT_EQ(grants.size(), 1u) << c;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].webviews, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].windows.empty());
  }
  for (const auto& c : product) {
    const auto& grants = policy.allowed.at(c);
    // Each product page command carries four grants, all for remote content and all limited to
    // webviews whose label matches "tab-*".
    ASSERT_EQ(grants.size(), 4u) << c;
    for (const auto& g : grants) {
      EXPECT_FALSE(g.local);
      EXPECT_EQ(g.webviews, std::vector<std::string>{"tab-*"});
    }
  }
  EXPECT_TRUE(policy.denied.empty());
}

TEST(Permissions, FrameworkGrantsAndManifests) {
  const auto policy = config::build_access_policy();
  std::size_t framework = 0;
  for (const auto& [key, grants] : policy.allowed)
    if (key.rfind("plugin:", 0) == 0) ++framework;
  EXPECT_EQ(framework, 103u);
  for (const char* granted : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
                              "plugin:window|toggle_maximize", "plugin:process|restart", "plugin:opener|open_url",
                              "plugin:updater|check", "plugin:event|listen"})
    EXPECT_TRUE(policy.allowed.count(granted)) << granted;
  // Neighbours of granted commands that must stay out: window|close is granted, for instance, but
  // window|set_size is not.
  for (const char* refused : {"plugin:window|set_size", "plugin:process|exit", "plugin:dialog|open",
                              "plugin:deep-link|get_current", "plugin:window|set_title"})
    EXPECT_FALSE(policy.allowed.count(refused)) << refused;

  const auto& app_acl = policy.manifests.at("__app-acl__");
  EXPECT_FALSE(app_acl.default_set.has_value());
  EXPECT_EQ(app_acl.permissions.at("allow-activate-tab").allow, std::vector<std::string>{"activate_tab"});
  EXPECT_EQ(app_acl.permissions.at("deny-translation-model-parts").deny,
            std::vector<std::string>{"translation_model_parts"});
  EXPECT_FALSE(app_acl.permissions.count("allow-preview-file"));
  // Every command in this manifest has an "allow-" and a "deny-" entry, so 29 commands make 58.
  // The 29 equals the 27 main page and 2 product page commands counted above.
  EXPECT_EQ(app_acl.permissions.size(), 2u * 29u);
  EXPECT_EQ(policy.manifests.at("core").default_set->size(), 9u);
  EXPECT_EQ(policy.opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// A pattern must cover the whole text and is case-sensitive. The star also matches nothing, so
// "tab-*" accepts "tab-" but not "tab", and "xtab-1" fails because the start is fixed.
TEST(Permissions, GlobPatterns) {
  struct Case {
    const char *pattern, *text;
    bool match;
  } cases[] = {
      {"main", "main", true},       {"main", "Main", false},    {"main", "main2", false},
      {"tab-*", "tab-1", true},     {"tab-*", "tab-", true},    {"tab-*", "tab", false},
      {"tab-*", "xtab-1", false},   {"*", "", true},            {"http://*", "http://a/b", true},
      {"http://*", "https://a", false}, {"mailto:*", "mailto:", true}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace vexaro
