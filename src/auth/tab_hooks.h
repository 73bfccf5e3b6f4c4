#pragma once
// What the sign-in needs of the tabs, set by the tabs module at start-up (managed state).
#include <functional>

#include "framework/app.h"

namespace vexaro::auth {

struct TabHooks {
  // Closes every tab (preview tabs included), shows Home, saves the now empty tab list
  // and announces it. Called by the sign_out command after the sign-in has ended.
  std::function<void(fw::App&)> close_all_tabs;
};

}  // namespace vexaro::auth
