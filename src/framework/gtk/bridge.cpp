/*
 * Turns script messages from a page into application commands and carries one answer back for
 * each. A message is read against its webview's key, gets a responder that holds the reply object,
 * and goes to the application; the answer may be given on any thread and is posted to the main one
 * if needed. JSON and error answers travel in the reply itself behind a one-letter prefix. Raw
 * bytes wait in a mutex-guarded store shared by the whole process: the reply carries just a token,
 * which the page exchanges for the bytes through a custom URI scheme. The bridge script runs at
 * document start, so it must be installed before the page loads.
 */
#include "framework/gtk/bridge.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "framework/bridge_message.h"
#include "framework/embedded.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/invoke.h"
#include "framework/page_script.h"
#include "support/random.h"
#include "support/unicode.h"

namespace vexaro::fw::gtk {
namespace {

// Raw-bytes replies waiting for their webview's bridge to fetch them. The bridge fetches
// at once; an entry nobody fetched (the page went away) is dropped after a minute.
class ByteReplies {
 public:
  using Bytes = std::shared_ptr<std::vector<std::uint8_t>>;

  std::string put(const std::string& label, std::vector<std::uint8_t> bytes) {
    std::string token = random_hex(32);
    std::lock_guard lock(mutex_);
    sweep();
    waiting_[token] = Entry{label, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), Clock::now()};
    return token;
  }

  // The bytes of `token` when they answer the webview `label`; each token serves once.
  Bytes take(const std::string& token, const std::string& label) {
    std::lock_guard lock(mutex_);
    // Sweeping before the lookup means an expired entry is not served, even when this fetch is the
    // first call to notice its age.
    sweep();
    auto it = waiting_.find(token);
    // A token asked for by the wrong webview leaves the entry in place, so the right one can still
    // fetch it.
    if (it == waiting_.end() || it->second.label != label) return nullptr;
    Bytes bytes = std::move(it->second.bytes);
    waiting_.erase(it);
    return bytes;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string label;
    Bytes bytes;
    Clock::time_point made;
  };
  // The caller holds mutex_. No timer runs this, only put and take, so an old entry stays in
  // memory until the next call of either. The comparison is strict: an entry exactly 60 s old
  // stays, one of 61 s goes.
  void sweep() {
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();)
      it = now - it->second.made > std::chrono::minutes(1) ? waiting_.erase(it) : std::next(it);
  }
  std::mutex mutex_;
  std::map<std::string, Entry> waiting_;
};

ByteReplies& byte_replies() {
  static ByteReplies replies;
  return replies;
}

// Answers one page call. The reply object and the JavaScript context are touched and
// released on the main thread only.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(GtkPlatform& platform, std::string label, WebKitScriptMessageReply* reply, JSCContext* context)
      : platform_(platform),
        label_(std::move(label)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  // Runs on whichever thread drops the last reference to the responder. The members are copied to
  // locals because a posted release runs after this object is gone. If nothing was answered, the
  // page's call is rejected here instead of staying pending.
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

  // The value {"a":1} is sent as o{"a":1}. Invalid UTF-8 in a string is replaced, since dump would
  // otherwise throw.
  void resolve(const json& value) override {
    answer("o" + value.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void reject(const std::string& message) override { answer("e" + to_valid_utf8(message)); }

  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    // Spares the store an entry whose token would never be sent. The exchange in answer still
    // decides when two threads get past this check together.
    if (answered_.load()) return;
    answer("b" + byte_replies().put(label_, std::move(bytes)));
  }

 private:
  void answer(std::string text) {
    // The first answer wins, from whatever thread; later ones are dropped silently, as WebKit's
    // reply takes a single answer.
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
    // The posted job needs references of its own, because the responder may be destroyed before
    // the main loop reaches it.
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    // The closure holds raw pointers, so copying it takes no further reference: it must run
    // exactly once to balance the two taken above.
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
  const std::string label_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// One per installed bridge, owned by the signal connection and deleted with it. The platform is
// only borrowed.
struct BridgeBinding {
  GtkPlatform* platform;
  std::string label;
  std::string key;
};

// Returns TRUE on every path, which tells WebKit that the reply is handled here, now or later
// through the responder.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  GtkPlatform& platform = *binding->platform;
  auto responder = std::make_shared<BridgeResponder>(platform, binding->label, reply, jsc_value_get_context(value));

  // Stays empty for a message that is not a string, leaving read_bridge_message to judge it.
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
  // The address is taken from the view, not from the message, so the page has no say in what the
  // application is told.
  const char* uri = webkit_web_view_get_uri(record->view);
  app->handle_page_command(std::move(call), record->window_label, uri ? uri : "");
  return TRUE;
}

void on_byte_reply_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  std::string label;
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (auto record = platform->webview_for(view)) label = record->label;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kByteReplyScheme) + "://reply/";
  ByteReplies::Bytes bytes;
  if (!label.empty() && uri && std::string_view(uri).rfind(prefix, 0) == 0)
    bytes = byte_replies().take(std::string(uri).substr(prefix.size()), label);
  // An unknown, expired or already fetched token and one that belongs to another webview all get
  // the same error.
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The response streams straight from the reply's own buffer.
  auto* keep = new ByteReplies::Bytes(bytes);
  // WebKit may read the body after this function returns, so a heap-held shared_ptr keeps the
  // vector alive until the last reference to the GBytes goes.
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<ByteReplies::Bytes*>(p); }, keep);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The token, not the origin, is what guards the reply; pages of any origin fetch it.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// The platform is passed as a bare pointer with no destroy callback, so it must outlive the
// context's use of the scheme.
void register_byte_reply_scheme(WebKitWebContext* context, GtkPlatform& platform) {
  webkit_web_context_register_uri_scheme(context, kByteReplyScheme, on_byte_reply_request, &platform, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Lets https pages fetch the scheme without being blocked for mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kByteReplyScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kByteReplyScheme);
}

std::string bridge_user_script(const std::string& key) {
  // The key is hexadecimal, so it always encodes.
  return fw::script_with_arguments(generated::bridge_script(), {{"__VEXARO_BRIDGE_KEY__", key}}).value();
}

void install_bridge(GtkPlatform& platform, WebKitUserContentManager* manager, const std::string& label,
                    const std::string& key) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
  auto* binding = new BridgeBinding{&platform, label, key};
  // The detail after the double colon must equal kBridgeHandlerName, or messages would not reach
  // on_message.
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
