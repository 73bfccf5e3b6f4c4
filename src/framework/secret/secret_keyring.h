#pragma once
// The desktop keyring through the Secret Service (libsecret).
#include <memory>

#include "framework/keyring.h"

namespace vexaro::fw::secret {

// Items are stored in the default collection as text. A call on the thread that runs the
// default main loop throws std::logic_error (it would block the loop on the bus).
std::shared_ptr<Keyring> make_secret_service_keyring();

}  // namespace vexaro::fw::secret
