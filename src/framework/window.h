#pragma once
// A top-level window as feature modules see it. Every method may be called from any
// thread: the backend runs the work on the main thread (waiting only for queries).
#include <functional>
#include <string>

namespace vexaro::fw {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class WindowEvent { Resized, ScaleFactorChanged, CloseRequested };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void maximize() = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  // Starts a window move driven by the pointer's current press (the strip's drag region).
  virtual void start_dragging() = 0;

  virtual bool is_maximized() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_fullscreen() = 0;
  virtual std::string title() = 0;
  virtual LogicalSize inner_size() = 0;  // logical pixels
  virtual double scale_factor() = 0;

  // Destroys the window without a close request (no handler runs).
  virtual void destroy() = 0;
  // Window events on the main thread; for CloseRequested, returning true keeps the
  // window open.
  virtual void set_event_handler(std::function<bool(WindowEvent)> handler) = 0;
};

}  // namespace vexaro::fw
