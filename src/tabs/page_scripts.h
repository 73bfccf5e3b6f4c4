#pragma once
#include <string_view>

#include "framework/embedded.h"

namespace vexaro::tabs {

// Silences a closing tab's page before it is sent to about:blank.
inline std::string_view MEDIA_SILENCE_SCRIPT() { return generated::media_silence_script(); }

}  // namespace vexaro::tabs
