#pragma once
// For probe programs that load a page in a bare WebKitGTK webview: polls the page's
// window.__probe until it holds {"done": true, ...}, hands that JSON text over once, and
// gives up after a time limit (with a line on standard error).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <string>

namespace vexaro::testing {

class ProbeReport {
 public:
  // `on_report` runs once, on the main thread, with the page's report; `run` returns
  // true when it came, false when the time ran out.
  ProbeReport(WebKitWebView* view, const char* program, std::function<void(const std::string&)> on_report)
      : view_(view), program_(program), on_report_(std::move(on_report)) {}

  bool run(guint limit_seconds = 60) {
    const guint poll = g_timeout_add(200, &ProbeReport::poll, this);
    const guint limit = g_timeout_add_seconds(limit_seconds, &ProbeReport::give_up, this);
    gtk_main();
    g_source_remove(poll);
    if (!timed_out_) g_source_remove(limit);
    return reported_;
  }

 private:
  static gboolean poll(gpointer self) {
    auto* p = static_cast<ProbeReport*>(self);
    webkit_web_view_evaluate_javascript(p->view_, "JSON.stringify(window.__probe || {})", -1, nullptr, nullptr,
                                        nullptr, &ProbeReport::on_value, p);
    return G_SOURCE_CONTINUE;
  }

  static void on_value(GObject* source, GAsyncResult* result, gpointer self) {
    auto* p = static_cast<ProbeReport*>(self);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value) return;
    char* text = jsc_value_to_string(value);
    const std::string report = text ? text : "";
    g_free(text);
    g_object_unref(value);
    // Several evaluations may be in flight; the first finished report counts.
    if (p->reported_ || p->timed_out_ || report.find("\"done\":true") == std::string::npos) return;
    p->reported_ = true;
    p->on_report_(report);
    gtk_main_quit();
  }

  static gboolean give_up(gpointer self) {
    auto* p = static_cast<ProbeReport*>(self);
    p->timed_out_ = true;
    std::fprintf(stderr, "%s: no report within the time limit\n", p->program_);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_;
  const char* program_;
  std::function<void(const std::string&)> on_report_;
  bool reported_ = false;
  bool timed_out_ = false;
};

}  // namespace vexaro::testing
