#pragma once
// A child webview of a window: a tab's page, placed on the window's overlay. Its
// operations run on the main thread (fw::ChildWebview hops there); its signals are
// connected in webview.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/webviews.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

class GtkChildWebview : public ChildWebview {
 public:
  GtkChildWebview(GtkPlatform& platform, std::string window_label, ChildWebviewSpec spec, WebKitWebView* view);
  ~GtkChildWebview() override;

  // Registers the spec's document-start scripts with the view (once, before its first load).
  void add_spec_scripts();

  WebKitWebView* view() const { return view_; }
  GtkPlatform& platform() const { return platform_; }
  // Where the window's overlay places it (main thread).
  const Rect& bounds() const { return bounds_; }
  const ChildWebviewSpec& spec() const { return spec_; }
  // Whether an element of the page fills the window (main thread).
  bool fullscreen() const { return fullscreen_; }
  void set_fullscreen(bool fullscreen);
  // The address of the load in progress when it failed; empty when it did not (main thread).
  const std::string& failed_uri() const { return failed_uri_; }
  void set_failed_uri(std::string uri) { failed_uri_ = std::move(uri); }

 protected:
  std::optional<std::string> url_impl() override;
  void show_impl() override;
  void hide_impl() override;
  void focus_impl() override;
  void when_drawn_impl(std::function<void()> fn) override;
  void set_bounds_impl(const Rect& bounds) override;
  void navigate_impl(const std::string& url) override;
  void reload_impl() override;
  void evaluate_impl(const std::string& script) override;
  void set_muted_impl(bool muted) override;
  void replace_first_script_impl(const UserScript& script) override;
  void close_impl() override;

 private:
  // The wait of when_drawn: the page's next two animation frames, then the view's next
  // draw; or the bound, whichever comes first.
  struct DrawWait;
  void draw_wait_answered(std::uint64_t turn);
  void draw_wait_drawn(std::uint64_t turn);
  void end_draw_wait(std::uint64_t turn);
  void cancel_draw_wait();

  void remove_spec_scripts();

  GtkPlatform& platform_;
  ChildWebviewSpec spec_;
  WebKitWebView* view_;
  std::vector<WebKitUserScript*> scripts_;  // the spec's, registered, in order
  Rect bounds_;
  bool fullscreen_ = false;
  std::string failed_uri_;

  std::uint64_t draw_turn_ = 0;
  std::function<void()> on_drawn_;
  GCancellable* draw_cancellable_ = nullptr;
  guint draw_bound_source_ = 0;
  gulong draw_handler_ = 0;
};

// An element of the page in full screen fills the window, above the window's own page,
// until it leaves (Escape, or the page).
void connect_child_fullscreen_signals(GtkChildWebview& child);

}  // namespace vexaro::fw::gtk
