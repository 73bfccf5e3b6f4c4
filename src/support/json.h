#pragma once
// JSON values exchanged with pages and read from outside keep their member order as
// written.
#include <nlohmann/json.hpp>

namespace vexaro {
using json = nlohmann::ordered_json;
}
