#pragma once
// The command bridge of one webview: the page script holding the webview's key, and
// the script-message handler that turns each message into a page command.
#include <webkit2/webkit2.h>

#include <string>

namespace vexaro::fw::gtk {

class GtkPlatform;

inline constexpr const char* kBridgeHandlerName = "vexaroIpc";
// Raw-bytes replies do not fit the message reply, which WebKitGTK carries as JSON text: the
// bytes wait under a one-time random token, the reply is "b" + token, and the bridge
// fetches kByteReplyScheme "://reply/" + token into a Uint8Array.
inline constexpr const char* kByteReplyScheme = "vexaro-ipc";

// The document-start script of the top frame: the bridge with `key` in its closure.
std::string bridge_user_script(const std::string& key);

// Registers the handler on `manager` and adds the bridge script. Messages from the
// page (read by fw::read_bridge_message) are routed to the platform's application as
// calls of the webview `label`.
void install_bridge(GtkPlatform& platform, WebKitUserContentManager* manager, const std::string& label,
                    const std::string& key);

// Serves the waiting raw-bytes replies, each once and only to the webview it answers.
void register_byte_reply_scheme(WebKitWebContext* context, GtkPlatform& platform);

}  // namespace vexaro::fw::gtk
