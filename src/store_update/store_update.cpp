/*
 * Registers three commands with fixed answers that use no app state: the channel is "direct",
 * opening the store fails with kStoreOnlyOnWindows, and the update command succeeds without doing
 * anything.
 */
#include "store_update/store_update.h"

#include "framework/invoke.h"

namespace vexaro::store_update {

void register_commands(fw::CommandTable& table) {
  table.add("distribution_channel", fw::CommandKind::Sync,
            fw::reply_command([](fw::App&, const fw::Invoke&) { return Result<fw::Reply>("direct"); }));
  table.add("open_microsoft_store", fw::CommandKind::Sync,
            fw::null_command([](fw::App&, const fw::Invoke&) -> Result<void> { return make_error(kStoreOnlyOnWindows); }));
  table.add("microsoft_store_update", fw::CommandKind::Async,
            fw::null_command([](fw::App&, const fw::Invoke&) { return ok(); }));
}

}  // namespace vexaro::store_update
