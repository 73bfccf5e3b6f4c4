#pragma once
// The JSON type declared only, for headers that pass JSON values by reference: the whole
// library (support/json.h) costs seconds to compile, so only the files that read or build
// JSON values include it.
#include <nlohmann/json_fwd.hpp>

namespace vexaro {
using json = nlohmann::ordered_json;
}
