#include "framework/gtk/child_webview.h"

#include <utility>

#include "framework/embedded.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"

namespace vexaro::fw::gtk {

GtkChildWebview::GtkChildWebview(GtkPlatform& platform, std::string window_label, ChildWebviewSpec spec,
                                 WebKitWebView* view)
    : ChildWebview(platform, std::move(window_label), spec.label),
      platform_(platform),
      spec_(std::move(spec)),
      view_(view),
      bounds_(spec_.bounds) {}

GtkChildWebview::~GtkChildWebview() {
  for (WebKitUserScript* script : scripts_) webkit_user_script_unref(script);
}

void GtkChildWebview::add_spec_scripts() {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  for (const auto& s : spec_.scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        s.source.c_str(),
        s.frames == ScriptFrames::TopOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    scripts_.push_back(script);
  }
}

void GtkChildWebview::remove_spec_scripts() {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  for (WebKitUserScript* script : scripts_) {
    webkit_user_content_manager_remove_script(manager, script);
    webkit_user_script_unref(script);
  }
  scripts_.clear();
}

// The scripts are registered again in their order, the first one replaced.
void GtkChildWebview::replace_first_script_impl(const UserScript& script) {
  if (spec_.scripts.empty()) return;
  remove_spec_scripts();
  spec_.scripts.front() = script;
  add_spec_scripts();
}

std::optional<std::string> GtkChildWebview::url_impl() {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkChildWebview::show_impl() {
  GtkWidget* widget = GTK_WIDGET(view_);
  // Topmost among the window's tab webviews, so it is what shows once the others go.
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_OVERLAY(parent))
    gtk_overlay_reorder_overlay(GTK_OVERLAY(parent), widget, -1);
  gtk_widget_show(widget);
}

void GtkChildWebview::hide_impl() { gtk_widget_hide(GTK_WIDGET(view_)); }

void GtkChildWebview::focus_impl() { gtk_widget_grab_focus(GTK_WIDGET(view_)); }

// ---------------------------------------------------------------------------------------
// Waiting for a drawn frame
//
// A view that was hidden has no frame until its web process renders one after the show.
// Two animation frames of the page (run in a world of our own, so the page cannot answer
// for it) mean its first frame since the call is rendered and sent; the view's next draw
// then puts it on screen. A page that is busy or never renders is waited for no longer
// than the bound.

namespace {

constexpr guint kDrawBoundMs = 200;
constexpr char kDrawWorld[] = "vexaro-draw-wait";

}  // namespace

struct GtkChildWebview::DrawWait {
  std::weak_ptr<ChildWebview> child;
  std::uint64_t turn;

  // The child, while it is open and still waits for this turn.
  GtkChildWebview* current() const {
    auto held = child.lock();
    if (!held || held->gone()) return nullptr;
    auto* self = static_cast<GtkChildWebview*>(held.get());
    return self->draw_turn_ == turn && self->on_drawn_ ? self : nullptr;
  }
  static void free(gpointer data, GClosure* = nullptr) { delete static_cast<DrawWait*>(data); }
};

void GtkChildWebview::when_drawn_impl(std::function<void()> fn) {
  cancel_draw_wait();
  const std::uint64_t turn = ++draw_turn_;
  on_drawn_ = std::move(fn);
  draw_cancellable_ = g_cancellable_new();
  draw_bound_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kDrawBoundMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<DrawWait*>(data);
        if (auto* self = wait->current()) {
          self->draw_bound_source_ = 0;  // this source ends by returning REMOVE
          self->end_draw_wait(wait->turn);
        }
        return G_SOURCE_REMOVE;
      },
      new DrawWait{weak_from_this(), turn}, [](gpointer data) { DrawWait::free(data); });
  const std::string_view two_frames = generated::draw_wait_script();
  webkit_web_view_call_async_javascript_function(
      view_, two_frames.data(), static_cast<gssize>(two_frames.size()), nullptr, kDrawWorld, nullptr, draw_cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DrawWait> wait(static_cast<DrawWait*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
          g_object_unref(value);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        // A page that could not run the wait (none loaded yet) is taken at its next draw.
        if (cancelled) return;
        if (auto* self = wait->current()) self->draw_wait_answered(wait->turn);
      },
      new DrawWait{weak_from_this(), turn});
}

void GtkChildWebview::draw_wait_answered(std::uint64_t turn) {
  draw_handler_ = g_signal_connect_data(
      view_, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
        auto* wait = static_cast<DrawWait*>(data);
        if (auto* self = wait->current()) self->draw_wait_drawn(wait->turn);
        return FALSE;
      }),
      new DrawWait{weak_from_this(), turn}, &DrawWait::free, G_CONNECT_AFTER);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void GtkChildWebview::draw_wait_drawn(std::uint64_t turn) {
  if (draw_handler_) g_signal_handler_disconnect(view_, std::exchange(draw_handler_, 0));
  // Not from inside the draw: the window's next frame shows what this one drew.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<DrawWait*>(data);
        if (auto* self = wait->current()) self->end_draw_wait(wait->turn);
        return G_SOURCE_REMOVE;
      },
      new DrawWait{weak_from_this(), turn}, [](gpointer data) { DrawWait::free(data); });
}

void GtkChildWebview::end_draw_wait(std::uint64_t turn) {
  if (turn != draw_turn_ || !on_drawn_) return;
  auto fn = std::move(on_drawn_);
  cancel_draw_wait();
  fn();
}

void GtkChildWebview::cancel_draw_wait() {
  on_drawn_ = nullptr;
  if (draw_cancellable_) {
    g_cancellable_cancel(draw_cancellable_);
    g_clear_object(&draw_cancellable_);
  }
  if (draw_bound_source_) g_source_remove(std::exchange(draw_bound_source_, 0));
  if (draw_handler_) g_signal_handler_disconnect(view_, std::exchange(draw_handler_, 0));
}

void GtkChildWebview::set_bounds_impl(const Rect& bounds) {
  // Also called while the overlay allocates (main_window.cpp), which reads the new
  // bounds at once; a rectangle that did not change asks for no further pass.
  if (bounds == bounds_) return;
  bounds_ = bounds;
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) gtk_widget_queue_resize(parent);
}

void GtkChildWebview::navigate_impl(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void GtkChildWebview::reload_impl() { webkit_web_view_reload(view_); }

void GtkChildWebview::evaluate_impl(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkChildWebview::set_muted_impl(bool muted) { webkit_web_view_set_is_muted(view_, muted ? TRUE : FALSE); }

void GtkChildWebview::close_impl() {
  cancel_draw_wait();
  // The page callbacks end here, whatever the view still reports while it goes.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (fullscreen_) {
    set_fullscreen(false);
    if (auto window = platform_.main_window(window_label())) gtk_window_unfullscreen(window->gtk_window());
  }
  platform_.forget_child(label());
  gtk_widget_destroy(GTK_WIDGET(view_));
}

// ---------------------------------------------------------------------------------------
// Full screen

void GtkChildWebview::set_fullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  if (auto window = platform_.main_window(window_label()))
    window->set_child_fullscreen(GTK_WIDGET(view_), fullscreen);
}

namespace {

// WebKit's own handling then puts the window in full screen, or takes it out.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GtkChildWebview*>(self)->set_fullscreen(true);
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GtkChildWebview*>(self)->set_fullscreen(false);
  return FALSE;
}

}  // namespace

void connect_child_fullscreen_signals(GtkChildWebview& child) {
  g_signal_connect(child.view(), "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &child);
  g_signal_connect(child.view(), "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), &child);
}

}  // namespace vexaro::fw::gtk
