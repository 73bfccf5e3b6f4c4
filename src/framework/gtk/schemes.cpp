#include "framework/gtk/schemes.h"

#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/gtk/gtk_platform.h"

namespace vexaro::fw::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
            std::string body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  auto* owned = new std::string(std::move(body));
  const gint64 length = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || std::string_view(uri).rfind(std::string(kAssetOrigin) + "/", 0) != 0) {
    finish(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  const std::string path = asset_lookup_path(webkit_uri_scheme_request_get_path(request));
  auto bytes = assets->lookup(path);
  if (!bytes) {
    finish(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  finish(request, 200, "OK", mime_type_for_path(path), std::move(*bytes));
}

struct SchemeBinding {
  GtkPlatform* platform;
  CustomScheme scheme;
};

void on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest req;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (auto record = binding->platform->webview_for(view)) req.webview_label = record->label;
  SchemeResponse res = binding->scheme.handler(req);
  finish(request, res.status, res.status == 200 ? "OK" : "Error", res.content_type, std::move(res.body), res.headers);
}

void mark_secure_and_cors(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

std::string asset_lookup_path(const char* path) {
  std::string p = path ? path : "";
  if (p.empty() || p == "/") return "/index.html";
  return p;
}

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, const_cast<AssetTable*>(&assets),
                                         nullptr);
  mark_secure_and_cors(context, kAssetScheme);
}

void register_custom_scheme(WebKitWebContext* context, GtkPlatform& platform, const CustomScheme& scheme) {
  auto* binding = new SchemeBinding{&platform, scheme};
  webkit_web_context_register_uri_scheme(context, scheme.name.c_str(), on_custom_request, binding,
                                         [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
  mark_secure_and_cors(context, scheme.name.c_str());
}

}  // namespace vexaro::fw::gtk
