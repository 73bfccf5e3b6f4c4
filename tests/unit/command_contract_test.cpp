// The page command list (web/src/ipc/commands.json) against the program: the command
// table holds exactly its "table" commands, the framework answers its "framework" ones,
// the permissions grant each to the pages it names, and every listed argument is read by
// the command's body, under the listed type. The page's side of the same list is checked
// in web/src/ipc/contract.test.ts.
#include <gtest/gtest.h>

#include <set>

#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "framework/framework_commands.h"
#include "framework/page_commands.h"
#include "framework/updater/updater.h"
#include "lib/commands.h"

namespace vexaro {
namespace {

using fw::PageCaller;
using fw::PageCommandHandler;

std::set<std::string> listed(PageCommandHandler handler) {
  std::set<std::string> out;
  for (const auto& c : fw::page_commands())
    if (c.handler == handler) out.insert(c.name);
  return out;
}

TEST(CommandContract, TheTableHoldsExactlyTheListedCommands) {
  const auto table = lib::build_command_table();  // throws on a name the list lacks
  const auto names = table.names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), listed(PageCommandHandler::Table));
  for (const auto& name : listed(PageCommandHandler::Framework))
    EXPECT_TRUE(fw::is_framework_command(name)) << name << " is listed for the framework, which does not answer it";

  fw::CommandTable other;
  EXPECT_THROW(other.add("no_such_command", fw::CommandKind::Sync, [](fw::App&, fw::Invoke&) {}), std::logic_error);
  EXPECT_THROW(other.add("plugin:window|close", fw::CommandKind::Sync, [](fw::App&, fw::Invoke&) {}), std::logic_error);
}

// Who may call a command is the same in the list and in the permissions.
TEST(CommandContract, CallersAreThoseThePermissionsGrant) {
  const auto policy = config::build_access_policy();
  for (const auto& c : fw::page_commands()) {
    const auto grants = policy.allowed.find(c.name);
    switch (c.callers) {
      case PageCaller::MainPage:
        ASSERT_NE(grants, policy.allowed.end()) << c.name;
        EXPECT_TRUE(std::any_of(grants->second.begin(), grants->second.end(),
                                [](const auto& g) { return g.local && g.webviews == std::vector<std::string>{"main"}; }))
            << c.name << " is not granted to the main page";
        break;
      case PageCaller::ProductPages:
        ASSERT_NE(grants, policy.allowed.end()) << c.name;
        for (const auto& g : grants->second) EXPECT_EQ(g.webviews, std::vector<std::string>{"tab-*"}) << c.name;
        break;
      case PageCaller::NoPage:
        EXPECT_EQ(grants, policy.allowed.end()) << c.name << " is granted to a page";
        break;
    }
  }
  for (const auto& [key, grants] : policy.allowed) {
    if (key.rfind("plugin:", 0) == 0 && !fw::find_page_command(key)) continue;  // framework commands no page code sends
    EXPECT_TRUE(fw::find_page_command(key)) << key << " is granted but not in the page command list";
  }
}

// Sample values of each listed type, and a value of another type.
json valid_value(const std::string& type) {
  if (type == "string") return "x";
  if (type == "boolean") return true;
  if (type == "number") return 1.5;
  if (type == "u32") return 1;
  if (type == "u32[]") return json::array({1});
  if (type == "string[]") return json::array({"x"});
  return json::array();  // json
}
json wrong_value(const std::string& type) {
  if (type == "string" || type == "string[]") return 7;
  if (type == "json") return nullptr;  // any value passes but null, which reads as missing
  return "x";
}

class CommandContractCalls : public ::testing::Test {
 protected:
  CommandContractCalls()
      : policy_(config::build_access_policy()),
        app_(platform_, {"Vexaro", "0.1.46", "com.vexaro.desktop", "1.0.0"}, policy_),
        table_(lib::build_command_table()) {
    platform_.add_window("main");
    // The updater's commands find the updater before they read anything.
    app_.manage(std::make_shared<fw::updater::Updater>(fw::updater::Updater::Options{}));
  }

  std::string call(const fw::PageCommand& command, json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    const std::string label = command.callers == PageCaller::ProductPages ? "tab-1" : "main";
    fw::Invoke invoke{label, command.name, std::move(args), responder};
    EXPECT_TRUE(fw::invoke_handler(app_, table_, invoke)) << command.name;
    return responder->wait();
  }

  testing::FakePlatform platform_;
  fw::AccessPolicy policy_;
  fw::App app_;
  fw::CommandTable table_;
};

// Each listed argument is read by the body, under its listed type: given all the others
// and this one of another type, the command refuses naming this argument, before it does
// anything.
TEST_F(CommandContractCalls, EveryListedArgumentIsReadAsListed) {
  for (const auto& command : fw::page_commands()) {
    if (command.handler != PageCommandHandler::Table) continue;
    for (const auto& probed : command.args) {
      json args = json::object();
      for (const auto& a : command.args) args[a.key] = a.key == probed.key ? wrong_value(a.type) : valid_value(a.type);
      const std::string answer = call(command, args);
      EXPECT_EQ(answer.rfind("err:invalid args `" + probed.key + "` for command `" + command.name + "`", 0), 0u)
          << command.name << " " << probed.key << ": " << answer;
    }
  }
}

// A body that reads what the list does not give it fails every call, as a refused
// argument.
TEST_F(CommandContractCalls, ABodyReadingAnUnlistedArgumentOrTypeIsRefused) {
  fw::CommandTable table;
  table.add("close_tab", fw::CommandKind::Sync, fw::json_command([](fw::App&, const fw::Invoke& c) {
              return Result<json>(json(fw::arg<std::uint32_t>(c, "tabId")));
            }));
  table.add("reload_tab", fw::CommandKind::Sync, fw::json_command([](fw::App&, const fw::Invoke& c) {
              return Result<json>(json(fw::arg<std::string>(c, "id")));
            }));
  table.add("report_install", fw::CommandKind::Sync, fw::json_command([](fw::App&, const fw::Invoke& c) {
              return Result<json>(json(fw::arg<std::string>(c, "locale")));
            }));
  struct Case {
    std::string command;
    json args;
    std::string answer;
  } cases[] = {
      {"close_tab", {{"tabId", 3}},
       "err:invalid args `tabId` for command `close_tab`: not an argument of close_tab in the page command list"},
      {"reload_tab", {{"id", "3"}},
       "err:invalid args `id` for command `reload_tab`: read as string, the page command list declares u32"},
      {"report_install", {{"apiBase", "a"}, {"locale", "en"}},
       "err:invalid args `locale` for command `report_install`: read as string, the page command list declares string?"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{"main", c.command, c.args, responder};
    ASSERT_TRUE(fw::invoke_handler(app_, table, invoke));
    EXPECT_EQ(responder->wait(), c.answer) << c.command;
  }
}

}  // namespace
}  // namespace vexaro
