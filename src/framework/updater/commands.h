#pragma once
// The updater's page commands:
//   plugin:updater|check                 {}                 -> the update object, or null
//   plugin:updater|download              {rid, onEvent?}    -> null, the package verified and kept
//   plugin:updater|install               {rid}              -> null, the kept package installed
//   plugin:updater|download_and_install  {rid, onEvent?}    -> null
// `onEvent` names an event that the download's Started/Progress/Finished events are sent
// to, to the calling webview only. Every command runs on the task runtime.
#include <string>
#include <vector>

#include "framework/invoke.h"

namespace vexaro::fw {
class App;
}

namespace vexaro::fw::updater {

// The command keys this module answers.
const std::vector<std::string>& command_keys();

// Answers the call and returns true, or returns false for a command that is not the
// updater's.
bool handle_command(App& app, Invoke& call);

}  // namespace vexaro::fw::updater
