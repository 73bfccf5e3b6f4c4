#pragma once
// The updater's page commands:
//   plugin:updater|check                 {}                 -> the update object, or null
//   plugin:updater|download              {rid, onEvent?}    -> null, the package verified and kept
//   plugin:updater|install               {rid}              -> null, the kept package installed
//   plugin:updater|download_and_install  {rid, onEvent?}    -> null
// `onEvent` names an event that the download's Started/Progress/Finished events are sent
// to, to the calling webview only. Every command runs on the task runtime and answers
// "the updater is not available" when the application has no Updater state.
#include "framework/commands.h"

namespace vexaro::fw::updater {

void register_commands(CommandTable& table);

}  // namespace vexaro::fw::updater
