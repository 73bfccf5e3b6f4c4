#pragma once
// JSON values exchanged with pages keep their member order as written (the support
// layer's type, also used by its readers).
#include "support/json.h"
