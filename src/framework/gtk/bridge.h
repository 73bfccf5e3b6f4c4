#pragma once
// The command bridge of one webview: the page script holding the webview's key, and
// the script-message handler that turns each message into a page command.
#include <webkit2/webkit2.h>

#include <string>

namespace vexaro::fw::gtk {

class GtkPlatform;

inline constexpr const char* kBridgeHandlerName = "vexaroIpc";

// The document-start script of the top frame: the bridge with `key` in its closure.
std::string bridge_user_script(const std::string& key);

// Registers the handler on `manager` and adds the bridge script. Messages from the
// page (read by fw::read_bridge_message) are routed to the platform's application as
// calls of the webview `label`.
void install_bridge(GtkPlatform& platform, WebKitUserContentManager* manager, const std::string& label,
                    const std::string& key);

}  // namespace vexaro::fw::gtk
