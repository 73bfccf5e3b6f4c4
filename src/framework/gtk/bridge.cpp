#include "framework/gtk/bridge.h"

#include <atomic>

#include "framework/bridge_message.h"
#include "framework/embedded.h"
#include "framework/gtk/gtk_platform.h"
#include "support/unicode.h"

namespace vexaro::fw::gtk {
namespace {

// Answers one page call. The reply object and the JavaScript context are touched and
// released on the main thread only.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(GtkPlatform& platform, WebKitScriptMessageReply* reply, JSCContext* context)
      : platform_(platform), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~BridgeResponder() override {
    auto* reply = reply_;
    auto* context = context_;
    const bool answered = answered_.load();
    auto release = [reply, context, answered] {
      if (!answered) webkit_script_message_reply_return_error_message(reply, "Command dropped without an answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (platform_.is_main_thread())
      release();
    else
      platform_.post_to_main(release);
  }

  void resolve(const json& value) override {
    answer("o" + value.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void reject(const std::string& message) override { answer("e" + to_valid_utf8(message)); }

  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    if (answered_.exchange(true)) return;
    auto* data = new std::vector<std::uint8_t>(std::move(bytes));
    deliver([this, data](WebKitScriptMessageReply* reply, JSCContext* context) {
      JSCValue* buffer = jsc_value_new_array_buffer(
          context, data->data(), data->size(), [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
          data);
      JSCValue* array = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
      webkit_script_message_reply_return_value(reply, array);
      g_object_unref(array);
      g_object_unref(buffer);
    });
  }

 private:
  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    deliver([text = std::move(text)](WebKitScriptMessageReply* reply, JSCContext* context) {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }

  template <class F>
  void deliver(F fn) {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    auto run = [fn = std::move(fn), reply, context] {
      fn(reply, context);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (platform_.is_main_thread())
      run();
    else
      platform_.post_to_main(std::move(run));
  }

  GtkPlatform& platform_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

struct BridgeBinding {
  GtkPlatform* platform;
  std::string label;
  std::string key;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  GtkPlatform& platform = *binding->platform;
  auto responder = std::make_shared<BridgeResponder>(platform, reply, jsc_value_get_context(value));

  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  auto message = read_bridge_message(text, binding->key);
  if (!message) {
    responder->reject(message.error());
    return TRUE;
  }
  auto record = platform.webview(binding->label);
  App* app = platform.app();
  if (!record || !app) {
    responder->reject("Command refused: the webview is gone");
    return TRUE;
  }
  Invoke call;
  call.label = binding->label;
  call.command = std::move(message->command);
  call.args = std::move(message->args);
  call.responder = responder;
  const char* uri = webkit_web_view_get_uri(record->view);
  app->handle_page_command(std::move(call), record->window_label, uri ? uri : "");
  return TRUE;
}

}  // namespace

std::string bridge_user_script(const std::string& key) {
  std::string script = "(function(){const __VEXARO_BRIDGE_KEY__=\"" + key + "\";";
  script.append(generated::bridge_script());
  script.append("\n})();");
  return script;
}

void install_bridge(GtkPlatform& platform, WebKitUserContentManager* manager, const std::string& label,
                    const std::string& key) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
  auto* binding = new BridgeBinding{&platform, label, key};
  g_signal_connect_data(manager, "script-message-with-reply-received::vexaroIpc", G_CALLBACK(on_message), binding,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeBinding*>(data); },
                        GConnectFlags(0));
  const std::string source = bridge_user_script(key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace vexaro::fw::gtk
