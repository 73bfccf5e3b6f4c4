#pragma once
// The distribution channel of this copy. It is distributed directly, so the store's
// commands answer that no store applies.
#include "framework/commands.h"

namespace vexaro::store_update {

inline constexpr const char* kStoreOnlyOnWindows = "The Microsoft Store is only available on Windows.";

// distribution_channel, open_microsoft_store, microsoft_store_update.
void register_commands(fw::CommandTable& table);

}  // namespace vexaro::store_update
