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

namespace vexaro::fw {

class MainThread;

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

  void show();
  void unminimize();
  void set_focus();
  void maximize();
  void minimize();
  void toggle_maximize();
  void close();
  // Starts a window move driven by the pointer's current press (the strip's drag region).
  void start_dragging();
  // Destroys the window without a close request (no handler runs).
  void destroy();
  // Window events arrive on the main thread; for CloseRequested, returning true keeps
  // the window open.
  void set_event_handler(std::function<bool(WindowEvent)> handler);

  bool is_maximized();
  bool is_minimized();
  bool is_focused();
  bool is_visible();
  bool is_fullscreen();
  std::string title();
  LogicalSize inner_size();  // logical pixels
  double scale_factor();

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
  void command(void (Window::*impl)());
  template <class R>
  R query(R fallback, R (Window::*impl)());

  MainThread& main_;
  const std::string label_;
  std::atomic<bool> gone_{false};
};

}  // namespace vexaro::fw
