#pragma once
// A top-level window as feature modules see it.
//
// Every public operation may be called from any thread and hops to the main thread once:
// commands run at once on the main thread and are posted from other threads (nothing
// waits for them); queries wait for their answer (see MainThread::call_on_main). The
// backend implements the *_impl side, which runs on the main thread only. Once the
// backend reports the window gone, commands are dropped and queries answer as for a
// closed window.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/main_thread.h"

namespace vexaro::fw {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class WindowEvent { Resized, ScaleFactorChanged, CloseRequested };

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(MainThread& main, std::string label) : main_(main), label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  void show() { command(&Window::show_impl); }
  void unminimize() { command(&Window::unminimize_impl); }
  void set_focus() { command(&Window::set_focus_impl); }
  void maximize() { command(&Window::maximize_impl); }
  void minimize() { command(&Window::minimize_impl); }
  void toggle_maximize() { command(&Window::toggle_maximize_impl); }
  void close() { command(&Window::close_impl); }
  // Starts a window move driven by the pointer's current press (the strip's drag region).
  void start_dragging() { command(&Window::start_dragging_impl); }
  // Destroys the window without a close request (no handler runs).
  void destroy() { command(&Window::destroy_impl); }
  // Window events arrive on the main thread; for CloseRequested, returning true keeps
  // the window open.
  void set_event_handler(std::function<bool(WindowEvent)> handler);

  bool is_maximized() { return query(false, &Window::is_maximized_impl); }
  bool is_minimized() { return query(false, &Window::is_minimized_impl); }
  bool is_focused() { return query(false, &Window::is_focused_impl); }
  bool is_visible() { return query(false, &Window::is_visible_impl); }
  bool is_fullscreen() { return query(false, &Window::is_fullscreen_impl); }
  std::string title() { return query(std::string(), &Window::title_impl); }
  LogicalSize inner_size() { return query(LogicalSize{}, &Window::inner_size_impl); }  // logical pixels
  double scale_factor() { return query(1.0, &Window::scale_factor_impl); }

  bool gone() const { return gone_.load(); }

 protected:
  // The backend: main thread only.
  virtual void show_impl() = 0;
  virtual void unminimize_impl() = 0;
  virtual void set_focus_impl() = 0;
  virtual void maximize_impl() = 0;
  virtual void minimize_impl() = 0;
  virtual void toggle_maximize_impl() = 0;
  virtual void close_impl() = 0;
  virtual void start_dragging_impl() = 0;
  virtual void destroy_impl() = 0;
  virtual void set_event_handler_impl(std::function<bool(WindowEvent)> handler) = 0;
  virtual bool is_maximized_impl() = 0;
  virtual bool is_minimized_impl() = 0;
  virtual bool is_focused_impl() = 0;
  virtual bool is_visible_impl() = 0;
  virtual bool is_fullscreen_impl() = 0;
  virtual std::string title_impl() = 0;
  virtual LogicalSize inner_size_impl() = 0;
  virtual double scale_factor_impl() = 0;

  // The backend reports that the toolkit's window is gone (main thread).
  void mark_gone() { gone_ = true; }

 private:
  void command(void (Window::*impl)()) {
    main_.run_or_post([self = shared_from_this(), impl] {
      if (!self->gone()) ((*self).*impl)();
    });
  }
  template <class R>
  R query(R fallback, R (Window::*impl)()) {
    return main_.call_on_main([this, &fallback, impl]() -> R { return gone() ? fallback : (this->*impl)(); });
  }

  MainThread& main_;
  const std::string label_;
  std::atomic<bool> gone_{false};
};

inline void Window::set_event_handler(std::function<bool(WindowEvent)> handler) {
  main_.run_or_post([self = shared_from_this(), handler = std::move(handler)]() mutable {
    if (!self->gone()) self->set_event_handler_impl(std::move(handler));
  });
}

}  // namespace vexaro::fw
