/*
 * Answers WebKit's requests for the asset scheme and the program's own schemes. An asset request
 * is served on the spot from the table, while a custom one is copied into a SchemeRequest, run
 * through its handler on a worker and posted back to the main thread. Both paths end in finish,
 * which turns a SchemeResponse into WebKit's stream, status and headers. The WebKit request is
 * held by a shared pointer for the whole trip, and what the callbacks need is registered with the
 * scheme as its user data.
 */
#include "framework/gtk/schemes.h"

#include <exception>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/gtk/body_stream.h"
#include "framework/gtk/gtk_platform.h"
#include "support/log.h"

namespace vexaro::fw::gtk {
namespace {

GInputStream* memory_stream(std::string body) {
  // The string moves to the heap and is owned by the GBytes, so the body is not copied again and
  // its data pointer stays valid until the stream's last reader is done.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so only the local one is dropped.
  g_bytes_unref(bytes);
  return stream;
}

// Answers the request (main thread). A body source is read through `spawn`.
void finish(WebKitURISchemeRequest* request, SchemeResponse res, const Spawn& spawn) {
  // Length and headers are taken while the response is whole, because the next step moves its
  // source or body away.
  const auto length = response_length(res);
  const HeaderList header_fields = response_headers(res);
  GInputStream* stream = res.source ? body_stream_new(std::move(res.source), spawn) : memory_stream(std::move(res.body));
  // A length of -1 tells WebKit that the size is unknown, and the body is then read until the
  // stream ends.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, length ? static_cast<gint64>(*length) : -1);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status),
                                        std::string(status_reason(res.status)).c_str());
  if (!res.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated header names as separate entries, where replacing would leave just
  // the last value.
  for (const auto& [name, value] : header_fields) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish(request, serve_asset(*assets, uri ? uri : "", path ? path : ""), nullptr);
}

struct SchemeBinding {
  GtkPlatform* platform;
  CustomScheme scheme;
};

// Copies the headers into plain strings, since the worker must not touch WebKit's objects. A
// request without headers gives an empty list.
HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

// The request travels to a worker and back; its reference is dropped on the main thread
// only (or never, when the loop has ended meanwhile).
std::shared_ptr<WebKitURISchemeRequest> hold_on_main(GtkPlatform& platform, WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return std::shared_ptr<WebKitURISchemeRequest>(request, [&platform](WebKitURISchemeRequest* r) {
    if (platform.is_main_thread())
      g_object_unref(r);
    else
      platform.post_to_main([r] { g_object_unref(r); });
  });
}

// Keeps a throwing handler from taking down the worker: the reason goes to the log and the page
// gets a plain 500 without it.
SchemeResponse run_handler(const CustomScheme& scheme, App& app, const SchemeRequest& request) {
  try {
    return scheme.handler(app, request);
  } catch (const std::exception& e) {
    log_line("the " + scheme.name + " scheme failed: " + e.what());
    return SchemeResponse{500, "text/plain", "internal error", {}, nullptr, false};
  }
}

void on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  GtkPlatform& platform = *binding->platform;
  SchemeRequest req;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.headers = request_headers(request);
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (auto record = platform.webview_for(view)) req.webview_label = record->label;

  App* app = platform.app();
  // Without an App there is neither a handler context nor a worker to run on, so the request is
  // answered here with 503 and not left pending.
  if (!app) {
    finish(request, SchemeResponse{503, "text/plain", "not ready", {}, nullptr, false}, nullptr);
    return;
  }
  Spawn spawn = [app](std::function<void()> fn) { app->spawn(std::move(fn)); };
  // The job gets its own copy of the scheme, so it does not depend on the binding, which is
  // deleted when WebKit drops the registration.
  app->spawn([&platform, app, scheme = binding->scheme, req = std::move(req), held = hold_on_main(platform, request),
              spawn]() mutable {
    auto response = std::make_shared<SchemeResponse>(run_handler(scheme, *app, req));
    // The shared pointer lets the posted callback move the response out, although its captures are
    // const. `held` keeps the request alive until finish has run.
    platform.post_to_main([held, response, spawn] { finish(held.get(), std::move(*response), spawn); });
  });
}

// Secure keeps requests to the scheme from being blocked as mixed content on secure pages;
// CORS-enabled lets pages of another origin send it cross-origin requests.
void mark_secure_and_cors(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
  // The table is passed by address with no destroy function, so it must outlive the context's use
  // of the scheme. The const_cast only fits the gpointer parameter, and on_asset_request makes it
  // const again.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, const_cast<AssetTable*>(&assets),
                                         nullptr);
  mark_secure_and_cors(context, kAssetScheme);
}

void register_custom_scheme(WebKitWebContext* context, GtkPlatform& platform, const CustomScheme& scheme) {
  // The binding holds a copy of the scheme but only the address of the platform. WebKit's destroy
  // function deletes it, not the caller.
  auto* binding = new SchemeBinding{&platform, scheme};
  webkit_web_context_register_uri_scheme(context, scheme.name.c_str(), on_custom_request, binding,
                                         [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
  mark_secure_and_cors(context, scheme.name.c_str());
}

}  // namespace vexaro::fw::gtk
