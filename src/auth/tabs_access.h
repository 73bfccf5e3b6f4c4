#pragma once
// What the sign-in asks of the tabs and the main window. The tabs depend on the sign-in
// (they seed it into product pages and bring it up to date), so the sign-in reaches them
// only through these hooks, which start-up sets (managed state). Missing hooks do nothing.
#include <functional>

#include "framework/app.h"

namespace vexaro::auth {

struct TabsAccess {
  // Closes every tab (preview tabs included), shows Home, saves the now empty tab list
  // and announces it. Called by the sign_out command after the sign-in has ended.
  std::function<void(fw::App&)> close_all_tabs;
  // Brings the main window forward and shows Home. Called when a browser sign-in has
  // succeeded.
  std::function<void(fw::App&)> focus_main_window;
  // Makes the open tabs' webviews seed no record from now on. Called when the sign-in ends.
  std::function<void(fw::App&)> forget_session;
};

}  // namespace vexaro::auth
