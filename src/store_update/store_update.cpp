#include "store_update/store_update.h"

#include "framework/json.h"

namespace vexaro::store_update {

void register_commands(fw::CommandTable& table) {
  table.add("distribution_channel", fw::CommandKind::Sync,
            fw::json_command([](fw::App&, const fw::Invoke&) { return Result<json>(json("direct")); }));
  table.add("open_microsoft_store", fw::CommandKind::Sync,
            fw::json_command([](fw::App&, const fw::Invoke&) -> Result<json> { return make_error(kStoreOnlyOnWindows); }));
  table.add("microsoft_store_update", fw::CommandKind::Async,
            fw::json_command([](fw::App&, const fw::Invoke&) { return Result<json>(json(nullptr)); }));
}

}  // namespace vexaro::store_update
