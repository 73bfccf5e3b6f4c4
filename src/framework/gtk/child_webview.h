#pragma once
// A child webview of a window: a tab's page, placed on the window's overlay.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/webviews.h"

namespace vexaro::fw::gtk {

class GtkPlatform;

class GtkChildWebview : public ChildWebview, public std::enable_shared_from_this<GtkChildWebview> {
 public:
  GtkChildWebview(GtkPlatform& platform, std::string window_label, ChildWebviewSpec spec, WebKitWebView* view);

  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> url() override;
  void show() override;
  void hide() override;
  void focus() override;
  void set_bounds(const Rect& bounds) override;
  void navigate(const std::string& url) override;
  void reload() override;
  void evaluate(const std::string& script) override;
  void set_muted(bool muted) override;
  void close() override;

  const std::string& window_label() const { return window_label_; }
  WebKitWebView* view() const { return view_; }
  bool destroyed() const { return destroyed_; }
  Rect bounds() const;
  const ChildWebviewSpec& spec() const { return spec_; }
  // Connects the page callbacks. Main thread, once, after the platform holds the record.
  void connect();

 private:
  void run(std::function<void()> fn);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);

  GtkPlatform& platform_;
  std::string window_label_;
  ChildWebviewSpec spec_;
  WebKitWebView* view_;
  mutable std::mutex mutex_;
  Rect bounds_;
  std::atomic<bool> destroyed_{false};
};

}  // namespace vexaro::fw::gtk
