#pragma once
// The previewer's window: a GTK window (hidden until the preview is shown) holding one
// WebKitGTK webview that shows the player page. It owns the webview's private web
// context, the scheme handler and the requests WebKit handed to it, and passes the
// webview's events and the page's messages to the controller. Everything here runs on the
// main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "quicklook/preview_controller.h"
#include "quicklook/scheme_handler.h"
#include "support/gobject_ptr.h"

namespace vexaro::quicklook {

class PreviewWindow final : public PreviewHost {
 public:
  PreviewWindow(const std::string& title, std::shared_ptr<Log> log);
  ~PreviewWindow() override;
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  // Where the webview's events and the page's messages go.
  void attach(PreviewController& controller) { controller_ = &controller; }
  void detach() { controller_ = nullptr; }
  // Called when the user closes the window.
  void on_close_requested(std::function<void()> callback) { close_requested_ = std::move(callback); }

  void show();

  void load_player(const PlayerPage& page) override;
  std::unique_ptr<BootTimer> start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;

 private:
  struct SchemeBinding;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void deliver(SchemeHandler::TaskId id, const SchemeAnswer& answer);

  std::shared_ptr<Log> log_;
  PreviewController* controller_ = nullptr;
  std::function<void()> close_requested_;
  GtkWidget* window_ = nullptr;
  GtkWidget* stage_ = nullptr;  // off-screen home of the webview until the preview is shown
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window it is in
  SchemeBinding* binding_ = nullptr;  // owned by the web context
  std::unique_ptr<SchemeHandler> handler_;
  std::map<SchemeHandler::TaskId, GObjectPtr<WebKitURISchemeRequest>> requests_;
  SchemeHandler::TaskId next_task_ = 1;
  bool load_failed_ = false;
};

}  // namespace vexaro::quicklook
