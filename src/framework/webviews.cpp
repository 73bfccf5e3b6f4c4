// A child webview's operations: each hops to the main thread once, where the backend runs
// it, and is dropped once the webview is gone.
#include "framework/webviews.h"

#include <utility>

namespace vexaro::fw {

// Capturing the bare pointer works because the caller waits for the answer. gone() is tested on
// the main thread, where close sets it, so the webview cannot close between the test and url_impl.
std::optional<std::string> ChildWebview::url() {
  return main_.call_on_main([this]() -> std::optional<std::string> {
    return gone() ? std::nullopt : url_impl();
  });
}

void ChildWebview::show() { command([](ChildWebview& w) { w.show_impl(); }); }
void ChildWebview::hide() { command([](ChildWebview& w) { w.hide_impl(); }); }
void ChildWebview::focus() { command([](ChildWebview& w) { w.focus_impl(); }); }

void ChildWebview::when_drawn(std::function<void()> fn) {
  command([fn = std::move(fn)](ChildWebview& w) { w.when_drawn_impl(fn); });
}

void ChildWebview::set_bounds(const Rect& bounds) {
  command([bounds](ChildWebview& w) { w.set_bounds_impl(bounds); });
}

// The string is captured by value because the command may run after the caller's argument has
// gone.
void ChildWebview::navigate(const std::string& url) {
  command([url](ChildWebview& w) { w.navigate_impl(url); });
}

void ChildWebview::reload() { command([](ChildWebview& w) { w.reload_impl(); }); }

void ChildWebview::evaluate(const std::string& script) {
  command([script](ChildWebview& w) { w.evaluate_impl(script); });
}

void ChildWebview::set_muted(bool muted) {
  command([muted](ChildWebview& w) { w.set_muted_impl(muted); });
}

void ChildWebview::replace_first_script(UserScript script) {
  command([script = std::move(script)](ChildWebview& w) { w.replace_first_script_impl(script); });
}

void ChildWebview::close() {
  command([](ChildWebview& w) {
    // Marked first, so commands that run during or after close_impl are dropped, a second close
    // included.
    w.mark_gone();
    w.close_impl();
  });
}

// The captured shared_ptr keeps the object alive until the command runs, so the webview must be
// owned by a shared_ptr. gone() is tested at run time, which also drops commands queued before a
// close.
void ChildWebview::command(std::function<void(ChildWebview&)> fn) {
  main_.run_or_post([self = shared_from_this(), fn = std::move(fn)] {
    if (!self->gone()) fn(*self);
  });
}

}  // namespace vexaro::fw
