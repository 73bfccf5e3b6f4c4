// Default applications through GIO: the XDG MIME associations (mimeapps.list) and the
// desktop files installed under the XDG data directories.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "framework/default_apps.h"

namespace vexaro::fw {
namespace {

// Holds no state: each call asks GIO afresh and releases the application object it was given
// before returning.
class GioDefaultApps : public DefaultApps {
 public:
  std::optional<std::string> default_for_type(const std::string& mime_type) override {
    // FALSE also accepts applications that take only local files, not URIs.
    GAppInfo* info = g_app_info_get_default_for_type(mime_type.c_str(), FALSE);
    if (!info) return std::nullopt;
    std::optional<std::string> id;
    // The id belongs to `info`, so it is copied before the unref; it may be null, and then none is
    // returned.
    if (const char* text = g_app_info_get_id(info)) id = text;
    g_object_unref(info);
    return id;
  }

  Result<void> set_default_for_type(const std::string& mime_type, const std::string& desktop_id) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info) return make_error("no application " + desktop_id + " is installed");
    GError* error = nullptr;
    const gboolean done = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime_type.c_str(), &error);
    g_object_unref(info);
    if (done) return ok();
    // Copied before g_clear_error frees the text; the fallback covers a failure that sets no
    // error.
    std::string message = error && error->message ? error->message : "the association could not be saved";
    g_clear_error(&error);
    return make_error(message);
  }
};

}  // namespace

std::shared_ptr<DefaultApps> make_desktop_default_apps() { return std::make_shared<GioDefaultApps>(); }

}  // namespace vexaro::fw
