#pragma once
// JSON values exchanged with pages and read from outside keep their member order as
// written.
#include <nlohmann/json.hpp>

#include "support/json_fwd.h"
