#include "store_update/store_update.h"

namespace vexaro::store_update {

void register_commands(lib::CommandTable& table) {
  table.add("distribution_channel", lib::CommandKind::Sync,
            lib::json_command([](fw::App&, const fw::Invoke&) { return Result<json>(json("direct")); }));
  table.add("open_microsoft_store", lib::CommandKind::Sync,
            lib::json_command([](fw::App&, const fw::Invoke&) -> Result<json> { return make_error(kStoreOnlyOnWindows); }));
  table.add("microsoft_store_update", lib::CommandKind::Async,
            lib::json_command([](fw::App&, const fw::Invoke&) { return Result<json>(json(nullptr)); }));
}

}  // namespace vexaro::store_update
