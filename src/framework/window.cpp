// A window's operations: each hops to the main thread once, where the backend runs it.
#include "framework/window.h"

#include <utility>

#include "framework/main_thread.h"

namespace vexaro::fw {

// The closure shares ownership of the window, so a posted command still has a live object when its
// turn comes; the window must already be held by a shared_ptr for this. Whether it is gone is
// asked when the closure runs, not at the call, so a window that goes in between drops the
// command.
void Window::command(void (Window::*impl)()) {
  main_.run_or_post([self = shared_from_this(), impl] {
    if (!self->gone()) ((*self).*impl)();
  });
}

template <class R>
R Window::query(R fallback, R (Window::*impl)()) {
  // Capturing `this` and the fallback by reference works because the caller waits here for the
  // answer. Once the window is gone the fallback comes back: 1.0 from scale_factor(), an empty
  // text from title().
  return main_.call_on_main([this, &fallback, impl]() -> R { return gone() ? fallback : (this->*impl)(); });
}

void Window::show() { command(&Window::show_impl); }
void Window::unminimize() { command(&Window::unminimize_impl); }
void Window::set_focus() { command(&Window::set_focus_impl); }
void Window::maximize() { command(&Window::maximize_impl); }
void Window::minimize() { command(&Window::minimize_impl); }
void Window::toggle_maximize() { command(&Window::toggle_maximize_impl); }
void Window::close() { command(&Window::close_impl); }
void Window::start_dragging() { command(&Window::start_dragging_impl); }
void Window::destroy() { command(&Window::destroy_impl); }

void Window::set_event_handler(std::function<bool(WindowEvent)> handler) {
  // Mutable, because moving the handler out of a const closure would copy it instead.
  main_.run_or_post([self = shared_from_this(), handler = std::move(handler)]() mutable {
    if (!self->gone()) self->set_event_handler_impl(std::move(handler));
  });
}

bool Window::is_maximized() { return query(false, &Window::is_maximized_impl); }
bool Window::is_minimized() { return query(false, &Window::is_minimized_impl); }
bool Window::is_focused() { return query(false, &Window::is_focused_impl); }
bool Window::is_visible() { return query(false, &Window::is_visible_impl); }
bool Window::is_fullscreen() { return query(false, &Window::is_fullscreen_impl); }
std::string Window::title() { return query(std::string(), &Window::title_impl); }
LogicalSize Window::inner_size() { return query(LogicalSize{}, &Window::inner_size_impl); }
double Window::scale_factor() { return query(1.0, &Window::scale_factor_impl); }

}  // namespace vexaro::fw
