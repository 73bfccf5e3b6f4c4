/*
 * Ties the portable platform layer to the GLib main loop and keeps the backend's register of
 * webviews. Posted work and timers become one-shot sources whose callbacks go back into the base
 * class on the main thread. The label-to-record map is reached only under mutex_, so lookups work
 * from any thread and hand out shared ownership.
 */
#include "framework/gtk/gtk_platform.h"

#include <algorithm>

#include "framework/events.h"
#include "framework/gtk/main_window.h"
#include "framework/secret/secret_keyring.h"

namespace vexaro::fw::gtk {

GtkPlatform::GtkPlatform() : Platform(secret::make_secret_service_keyring()) {}

GtkPlatform::~GtkPlatform() = default;

void GtkPlatform::wake_main_impl() {
  // Default priority instead of the lower idle one, so posted work does not wait behind GTK's
  // redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) {
        static_cast<GtkPlatform*>(self)->run_posted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// The source owns the Timer and deletes it through the destroy notify once the single shot is
// over. A negative delay is raised to 0: cast straight to guint, -5 would become a wait of about
// 49 days.
void GtkPlatform::start_timer_impl(std::uint64_t id, std::chrono::milliseconds delay) {
  struct Timer {
    GtkPlatform* platform;
    std::uint64_t id;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
      [](gpointer data) {
        auto* timer = static_cast<Timer*>(data);
        timer->platform->fire_timer(timer->id);
        return G_SOURCE_REMOVE;
      },
      new Timer{this, id}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

std::shared_ptr<MainWindow> GtkPlatform::main_window(const std::string& label) {
  return std::dynamic_pointer_cast<MainWindow>(window(label));
}

void GtkPlatform::add_main_window(std::shared_ptr<MainWindow> window) { add_window(std::move(window)); }

void GtkPlatform::forget_main_window(const std::string& label) {
  // Released after this callback returns.
  if (auto gone = remove_window(label)) post_to_main([gone] {});
}

void GtkPlatform::forget_child(const std::string& label) {
  remove_child_webview(label);
  forget_webview(label);
}

void GtkPlatform::add_webview(std::shared_ptr<WebviewRecord> record) {
  std::lock_guard lock(mutex_);
  webviews_[record->label] = std::move(record);
}

void GtkPlatform::forget_webview(const std::string& label) {
  {
    // The lock ends with this block, so the event registry is called without mutex_ held.
    std::lock_guard lock(mutex_);
    webviews_.erase(label);
  }
  if (app_) app_->events().forget(label);
}

std::shared_ptr<WebviewRecord> GtkPlatform::webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

std::shared_ptr<WebviewRecord> GtkPlatform::webview_for(WebKitWebView* view) {
  std::lock_guard lock(mutex_);
  for (const auto& [label, record] : webviews_)
    if (record->view == view) return record;
  return nullptr;
}

void GtkPlatform::set_dark_theme_impl(bool dark) {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void GtkPlatform::exit_impl(int code) {
  // Stored before the loop is told to quit, so it is already set when gtk_main returns.
  exit_code_ = code;
  gtk_main_quit();
}

void GtkPlatform::restart_impl() {
  if (restart_hook_) restart_hook_();
}

}  // namespace vexaro::fw::gtk
