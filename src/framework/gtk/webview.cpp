/*
 * Builds the webviews, the main one and those of tabs, on one shared base and connects their
 * signals to the code that decides. create_webview sets up the bridge, the input reports and a
 * record, and the platform operations at the end find a view through that record by its label. The
 * main view follows the navigation policy functions and gets compiled content rules
 * asynchronously, while a tab follows the callbacks in its spec. GTK's presses and the documents'
 * reports of them meet in the platform's opener gate. A tab is registered and connected before its
 * first load, so that early signals find it.
 */
#include "framework/gtk/webview.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/embedded.h"
#include "framework/events.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/child_webview.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"
#include "framework/navigation_policy.h"
#include "support/app_dirs.h"
#include "support/log.h"
#include "support/random.h"

namespace vexaro::fw::gtk {
namespace {

// ---------------------------------------------------------------------------------------
// The user's presses, for the opener's gate (framework/opener_gate.h).

struct InputBinding {
  // The platform is held by address and must outlive the signal connection; the label is a copy.
  GtkPlatform* platform;
  std::string label;
  // Has the signature of a GClosureNotify, so GLib deletes the binding when its handler is
  // disconnected or the view is destroyed.
  static void free(gpointer data, GClosure*) { delete static_cast<InputBinding*>(data); }
};

// A real press starts a turn; the press itself goes on to the page.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto type = gdk_event_get_event_type(event);
  // The touch signal also carries moves and ends, which must not start turns. In a double click
  // GDK sends two plain presses and an extra GDK_2BUTTON_PRESS; the extra one is left out, so the
  // gate counts two.
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
    auto* binding = static_cast<InputBinding*>(data);
    binding->platform->opener_gate().press(binding->label);
  }
  // FALSE lets GTK go on to the webview's own handling; TRUE would swallow the press before the
  // page saw it.
  return FALSE;
}

void follow_presses(GtkPlatform& platform, WebKitWebView* view, const std::string& label) {
  // Every signal gets a binding of its own, because each closure deletes its data. One shared by
  // the three would be deleted three times.
  for (const char* signal : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect_data(view, signal, G_CALLBACK(on_press), new InputBinding{&platform, label},
                          &InputBinding::free, GConnectFlags(0));
}

// What the pages' documents report of the presses: the top document's or a frame's.
void on_input_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The result still owns the JSCValue, so it is not released here. A message that is not a
  // boolean is dropped and does not reach the gate.
  auto* binding = static_cast<InputBinding*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_boolean(value)) return;
  binding->platform->opener_gate().reached(binding->label, jsc_value_to_boolean(value));
}

// Handler and script live in a separate script world, so the page's own scripts neither see the
// handler nor can replace the script's variables. The script goes into every frame at document
// start, ahead of the page's scripts, so that its listeners are in place first.
void install_input_reports(GtkPlatform& platform, WebKitUserContentManager* manager, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kInputHandlerName, kInputWorld);
  // The part after the double colon must be the same text as kInputHandlerName, or the reports
  // arrive with no one listening.
  g_signal_connect_data(manager, "script-message-received::vexaroInput", G_CALLBACK(on_input_report),
                        new InputBinding{&platform, label}, &InputBinding::free, GConnectFlags(0));
  const std::string source(generated::input_origin_script());
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script.
  webkit_user_script_unref(script);
}

// ---------------------------------------------------------------------------------------
// Making a webview

// Every webview has its own content manager and settings, the command bridge and the
// input reports.
WebKitWebView* create_webview(GtkPlatform& platform, const WebviewOptions& options) {
  // The bridge and the input reports go on the manager before the view exists, so the first
  // document already has them.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, options.element_fullscreen ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto record = std::make_shared<WebviewRecord>();
  record->label = options.label;
  record->window_label = options.window_label;
  // A fresh random key for this webview alone. The bridge and the record get the same value and
  // must stay in step.
  record->key = random_hex(32);
  install_bridge(platform, manager, options.label, record->key);
  install_input_reports(platform, manager, options.label);

  // The context, the content manager and the automation flag are construct-only properties, so
  // they have to be given here and cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform.web_context(),
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation",
                                            options.controlled_by_automation ? TRUE : FALSE, nullptr));
  // The view has taken its own references, so the local ones go.
  g_object_unref(manager);
  g_object_unref(settings);
  follow_presses(platform, view, options.label);
  record->view = view;
  // From here the view can be found by label or by pointer. The record is complete by now, its
  // view included, and it is moved away, so nothing may use it below this line.
  platform.add_webview(std::move(record));
  return view;
}

// Turns features off by WebKit's own identifiers. A name that this WebKit does not know matches
// nothing and is passed over without an error, so a list may name features that some WebKit builds
// lack.
void disable_features(WebKitWebView* view, const std::vector<std::string>& names) {
  if (names.empty()) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; features && i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const auto& name : names)
      if (id && name == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  // The features belong to the list, so it is released after the last of them has been used.
  if (features) webkit_feature_list_unref(features);
}

// A missing address becomes an empty string, so the policy functions never see a null pointer.
std::string uri_of(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// Maps WebKit's enum to the one the policy uses, which keeps the policy free of WebKit types. A
// value without a case of its own counts as Other.
NavigationType navigation_type(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

// Gathers what the policy may ask about an action into plain values. The modifiers come from a bit
// mask: with Ctrl and Shift held both bits are set, so ctrl and shift are true while alt and super
// stay false. Super, Meta and Hyper all count as super.
NavigationRequest navigation_request(NavigationRequest::Kind kind, WebKitNavigationAction* action) {
  NavigationRequest request;
  request.kind = kind;
  request.url = uri_of(action);
  request.type = navigation_type(action);
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  const guint mods = webkit_navigation_action_get_modifiers(action);
  request.modifiers.ctrl = mods & GDK_CONTROL_MASK;
  request.modifiers.shift = mods & GDK_SHIFT_MASK;
  request.modifiers.alt = mods & GDK_MOD1_MASK;
  request.modifiers.super = mods & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
  return request;
}

// For navigation and new-window decisions, which both are navigation policy decisions. A response
// decision is of another type and must not come here.
NavigationRequest navigation_request(NavigationRequest::Kind kind, WebKitPolicyDecision* decision) {
  return navigation_request(
      kind, webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
}

// Carries out a verdict for the webview `label`: an ignored decision, and the URL handed
// to the system opener as that page's request (held to the user's press).
void apply(GtkPlatform& platform, const std::string& label, WebKitPolicyDecision* decision, NavigationVerdict verdict,
           const std::string& url) {
  // Proceed leaves the decision untouched, so the caller can still let WebKit's default handling
  // answer it.
  if (verdict == NavigationVerdict::Proceed) return;
  // There is no decision when the call comes from on_main_create; the null view returned there is
  // the refusal.
  if (decision) webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::RefuseAndOpen) (void)open_for_page(platform, label, url);
}

// Every webview: a link clicked with Ctrl or Shift held goes to the system opener and the
// page stays. True when the navigation was taken from the page.
bool hand_over_modified_click(GtkPlatform& platform, const std::string& label, WebKitPolicyDecision* decision,
                              const NavigationRequest& r) {
  // Once the verdict is not Proceed the decision has been ignored, so a caller that gets true must
  // return TRUE to WebKit and not decide again.
  const auto verdict = decide_modified_link_click(r);
  if (verdict == NavigationVerdict::Proceed) return false;
  apply(platform, label, decision, verdict, r.url);
  return true;
}

// ---------------------------------------------------------------------------------------
// Every webview: a new document starts without event listeners.

struct ViewBinding {
  GtkPlatform* platform;
  std::string label;
};

// Listeners are dropped at commit, when the new document replaces the old one. Doing it at the
// start would be too early: a load that fails before commit leaves the old page in place, and it
// still needs its listeners. Before the App exists there is nothing to forget.
void on_load_committed_forget_listeners(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (event == WEBKIT_LOAD_COMMITTED)
    if (App* app = binding->platform->app()) app->events().forget(binding->label);
}

// The load-changed closure owns the binding and deletes it with the view's handlers. The returned
// pointer is borrowed, for further handlers on the same view, which must not free it.
ViewBinding* bind_view(GtkPlatform& platform, WebKitWebView* view, const std::string& label) {
  auto* binding = new ViewBinding{&platform, label};
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_committed_forget_listeners), binding,
                        [](gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }, GConnectFlags(0));
  return binding;
}

// ---------------------------------------------------------------------------------------
// The main webview: confined to the asset origin (framework/navigation_policy.h).

gboolean on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  GtkPlatform& platform = *static_cast<ViewBinding*>(data)->platform;
  const std::string& label = static_cast<ViewBinding*>(data)->label;
  NavigationRequest request;
  // A response decision carries no navigation action, so its request is filled in by hand. Kind,
  // URL and the main-resource flag are what it has; the other fields keep their defaults.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    request.kind = NavigationRequest::Kind::Response;
    request.url = uri ? uri : "";
    request.main_frame_main_resource = webkit_response_policy_decision_is_main_frame_main_resource(response);
  } else {
    request = navigation_request(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                     ? NavigationRequest::Kind::NewWindow
                                     : NavigationRequest::Kind::Navigation,
                                 decision);
    // Asked before the general policy, so a modified click is handed over whatever that policy
    // would say of the URL. For a Ctrl-clicked link the decision is ignored, the URL goes to
    // open_for_page, and TRUE ends the matter with the page still in place.
    if (hand_over_modified_click(platform, label, decision, request)) return TRUE;
  }
  const auto verdict = decide_main_webview_navigation(request);
  apply(platform, label, decision, verdict, request.url);
  // TRUE tells WebKit that the decision has been dealt with. FALSE passes it on to the default
  // handler, which lets the load go ahead.
  return verdict == NavigationVerdict::Proceed ? FALSE : TRUE;
}

// A page asking for a new view never gets one, whatever the verdict: the null return refuses it.
// The verdict only settles whether the URL goes to the system opener.
GtkWidget* on_main_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto request = navigation_request(NavigationRequest::Kind::CreateView, action);
  auto* binding = static_cast<ViewBinding*>(data);
  apply(*binding->platform, binding->label, nullptr, decide_main_webview_navigation(request), request.url);
  return nullptr;
}

// The content rules that keep the main webview's top frame on the asset origin before a
// request is sent. WebKit compiles them off the main thread into a store on disk, under a
// name that carries the rules' digest: a later start loads the compiled rules from the
// store, and rules that changed are compiled again. The webview gets them when they are
// ready.
constexpr std::string_view kContentRulesName = "main-top-frame";

// State of the asynchronous chain load, compile, list, remove. One binding is passed from step to
// step, and the step that ends the chain frees it. Its references keep the store and the manager
// alive even if the webview is gone before WebKit answers.
struct ContentRulesBinding {
  WebKitUserContentFilterStore* store;
  WebKitUserContentManager* manager;
  std::string identifier;
  std::string rules;
};

void free_content_rules_binding(ContentRulesBinding* binding) {
  g_object_unref(binding->store);
  g_object_unref(binding->manager);
  delete binding;
}

// Takes over the caller's reference to the filter. The manager holds its own, so the filter must
// not be used after this call.
void use_content_rules(ContentRulesBinding* binding, WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(binding->manager, filter);
  webkit_user_content_filter_unref(filter);
}

// Each removal carries a store reference of its own, because the binding is freed as soon as the
// removals have been started, before they finish.
void on_stale_content_rules_removed(GObject*, GAsyncResult* result, gpointer store) {
  auto* filter_store = static_cast<WebKitUserContentFilterStore*>(store);
  (void)webkit_user_content_filter_store_remove_finish(filter_store, result, nullptr);  // gone or never there
  g_object_unref(filter_store);
}

// Rules compiled for earlier versions of the rules (and under the name without a digest)
// go from the store.
void on_content_rule_identifiers(GObject*, GAsyncResult* result, gpointer data) {
  auto* binding = static_cast<ContentRulesBinding*>(data);
  gchar** identifiers = webkit_user_content_filter_store_fetch_identifiers_finish(binding->store, result);
  for (gchar** id = identifiers; id && *id; ++id) {
    const std::string name(*id);
    // With the name main-top-frame, both main-top-frame itself and main-top-frame-<digest> count
    // as ours. A name such as main-top-framework does not, since the dash is part of the prefix.
    const bool ours = name == kContentRulesName || name.rfind(std::string(kContentRulesName) + "-", 0) == 0;
    // The identifier just saved is spared; removing it would force a compile at the next start.
    if (ours && name != binding->identifier)
      webkit_user_content_filter_store_remove(binding->store, name.c_str(), nullptr, on_stale_content_rules_removed,
                                             g_object_ref(binding->store));
  }
  // Accepts null as well, so a store that returned no list needs no case of its own.
  g_strfreev(identifiers);
  free_content_rules_binding(binding);
}

// Second step, reached when the store had no usable rules. The filter is put to use before the old
// entries are listed, so the clean-up does not delay it.
void on_content_rules_compiled(GObject*, GAsyncResult* result, gpointer data) {
  auto* binding = static_cast<ContentRulesBinding*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(binding->store, result, &error);
  // The chain ends here, so the binding is freed in this branch. Old entries stay in the store, as
  // the clean-up follows only a successful compile.
  if (!filter) {
    log_line(std::string("main page content rules failed: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    free_content_rules_binding(binding);
    return;
  }
  use_content_rules(binding, filter);
  // The binding passes to the next callback, which frees it.
  webkit_user_content_filter_store_fetch_identifiers(binding->store, nullptr, on_content_rule_identifiers, binding);
}

// First step. A miss is normal at the first start or after the rules changed, so no error is asked
// for or logged; the rules are compiled instead.
void on_content_rules_loaded(GObject*, GAsyncResult* result, gpointer data) {
  auto* binding = static_cast<ContentRulesBinding*>(data);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(binding->store, result, nullptr);
  if (filter) {
    // Rules found under the current name mean that nothing new was stored, so this path ends
    // without a clean-up.
    use_content_rules(binding, filter);
    free_content_rules_binding(binding);
    return;
  }
  // Not in the store yet (or unreadable): compiled now.
  GBytes* source = g_bytes_new(binding->rules.data(), binding->rules.size());
  // Saved under the identifier that was looked up, so the next start finds the compiled rules at
  // the first step.
  webkit_user_content_filter_store_save(binding->store, binding->identifier.c_str(), source, nullptr,
                                        on_content_rules_compiled, binding);
  g_bytes_unref(source);
}

void install_main_content_rules(WebKitWebView* view) {
  // Without a cache directory the store goes under the system's temporary directory. The rules
  // then still work, but may have to be compiled again once that directory is cleared.
  const auto dir = app_cache_dir().value_or(std::filesystem::temp_directory_path() / "vexaro-cache") / "webview" /
                   "content-rules";
  std::string rules = main_webview_content_rules();
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                              rules.size());
  // The identifier is the base name, a dash and the first 16 of the digest's 64 hex digits, 31
  // characters in all. Any change to the rules text changes the digest, so rules compiled from an
  // older text are not picked up by mistake.
  std::string identifier = std::string(kContentRulesName) + "-" + std::string(digest).substr(0, 16);
  g_free(digest);
  // The new store's reference goes straight to the binding. The manager is only borrowed from the
  // view, so it gets a reference of its own; free_content_rules_binding drops both.
  auto* binding = new ContentRulesBinding{webkit_user_content_filter_store_new(dir.c_str()),
                                          WEBKIT_USER_CONTENT_MANAGER(g_object_ref(
                                              webkit_web_view_get_user_content_manager(view))),
                                          std::move(identifier), std::move(rules)};
  webkit_user_content_filter_store_load(binding->store, binding->identifier.c_str(), nullptr, on_content_rules_loaded,
                                        binding);
}

// Checks the address again when a load starts, and stops one that the policy does not allow. Later
// events of the same load are not checked here.
void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!main_webview_may_load(uri ? uri : "")) webkit_web_view_stop_loading(view);
}

// TRUE keeps WebKit from showing its error page in the main view, FALSE lets it. The policy picks
// by the address that failed.
gboolean on_main_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return main_webview_shows_load_error(uri ? uri : "") ? FALSE : TRUE;
}

// ---------------------------------------------------------------------------------------
// A tab's webview: its spec's callbacks decide.

// Clipboard reads (DOM paste) are granted only where the tab's spec allows them.
gboolean on_child_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  // Other kinds of request are left to WebKit's default by returning FALSE.
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  // A spec without the callback means no: the request is denied. The callback is given the view's
  // current address, or an empty string when it has none.
  if (spec.allow_clipboard_read && spec.allow_clipboard_read(uri ? uri : ""))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_child_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* child = static_cast<GtkChildWebview*>(self);
  const auto& spec = child->spec();
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  // Cleared at each start, so that an address left by an earlier failure is not reported for a
  // later load.
  if (event == WEBKIT_LOAD_STARTED) child->set_failed_uri({});
  // A first load that failed finishes with no address of the view's own: the address it
  // tried is the one that finished.
  const char* current = webkit_web_view_get_uri(view);
  // When a tab's very first load fails, on_child_load_failed stores the address, then the finished
  // event arrives with the view's address empty, and the stored one is reported. If the view has
  // an address, that one is used and the stored one is not looked at.
  std::string uri = current ? current : "";
  if (event == WEBKIT_LOAD_FINISHED && uri.empty()) uri = child->failed_uri();
  if (spec.on_page_load)
    spec.on_page_load(spec.label, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished, uri);
}

gboolean on_child_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer self) {
  static_cast<GtkChildWebview*>(self)->set_failed_uri(failing_uri ? failing_uri : "");
  return FALSE;  // WebKit's own error page shows
}

// Runs whenever the title property changes, so the callback may get an empty string while a page
// has no title yet.
void on_child_title(GObject* view, GParamSpec*, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (spec.on_title_changed) spec.on_title_changed(spec.label, title ? title : "");
}

gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  auto* child = static_cast<GtkChildWebview*>(self);
  const auto& spec = child->spec();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const auto request = navigation_request(NavigationRequest::Kind::NewWindow, decision);
    // Refused in every case, since a tab does not open windows itself. The spec only hears the
    // address and whether a user gesture was behind it, and may act on that.
    webkit_policy_decision_ignore(decision);
    if (spec.on_new_window) spec.on_new_window(request.url, request.user_gesture);
    return TRUE;
  }
  // Response decisions stay with WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const auto request = navigation_request(NavigationRequest::Kind::Navigation, decision);
  // A modified click goes first and never reaches on_navigation, because the tab does not
  // navigate.
  if (hand_over_modified_click(child->platform(), child->label(), decision, request)) return TRUE;
  // Without an on_navigation callback every navigation is allowed; with one, a false answer
  // refuses it.
  if (spec.on_navigation && !spec.on_navigation(request.url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Reports to the same callback as a refused new-window decision and returns no view, so either
// route leaves opening to the spec's owner.
GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  const auto& spec = static_cast<GtkChildWebview*>(self)->spec();
  if (spec.on_new_window) spec.on_new_window(uri_of(action), webkit_navigation_action_is_user_gesture(action));
  return nullptr;
}

// The top frame's document request and its redirects. The resource may outlive the tab,
// so its handler finds the tab by label.
struct TopFrameRequestBinding {
  GtkPlatform* platform;
  std::string label;
};

// Looks the tab up afresh for every report and says nothing when it is no longer there, is marked
// gone or has no callback. The caller may therefore hold a label that has outlived its tab.
void report_top_frame_request(GtkPlatform& platform, const std::string& label, const char* uri) {
  auto child = std::dynamic_pointer_cast<GtkChildWebview>(platform.child_webview(label));
  if (!child || child->gone() || !uri || !child->spec().on_top_frame_request) return;
  child->spec().on_top_frame_request(uri);
}

void on_child_top_frame_redirect(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected,
                                 gpointer data) {
  if (!redirected) return;  // the first request was reported when the load started
  auto* binding = static_cast<TopFrameRequestBinding*>(data);
  report_top_frame_request(*binding->platform, binding->label, webkit_uri_request_get_uri(request));
}

void on_child_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                    gpointer self) {
  // Frames and subresources raise the same signal; only the top document's resource is the view's
  // main resource.
  if (webkit_web_view_get_main_resource(view) != resource) return;  // a frame's or a subresource
  auto* child = static_cast<GtkChildWebview*>(self);
  report_top_frame_request(child->platform(), child->label(), webkit_uri_request_get_uri(request));
  // If address A redirects to B, A is reported by the call above. The first sent-request has no
  // redirect response and is skipped, and the one for B carries it and is reported. The binding is
  // deleted with the resource's handler.
  g_signal_connect_data(resource, "sent-request", G_CALLBACK(on_child_top_frame_redirect),
                        new TopFrameRequestBinding{&child->platform(), child->label()},
                        [](gpointer p, GClosure*) { delete static_cast<TopFrameRequestBinding*>(p); }, GConnectFlags(0));
}

// ---------------------------------------------------------------------------------------
// Downloads of tabs

struct DownloadBinding {
  // A copy of the spec's callback, so a download can still report after its tab has closed.
  std::function<void(const DownloadEvent&)> report;
  std::string url;
  mode_t file_mode = 0644;  // the mode a file the user saves gets in the program's umask
  bool failed = false;
};

// Only notes the failure. WebKit emits finished after failed too, so the one report comes from
// on_download_finished.
void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadBinding*>(data)->failed = true; }

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* binding = static_cast<DownloadBinding*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = binding->url;
  event.success = !binding->failed;
  // The destination may be a file URI or a plain absolute path, and both give a path. Anything
  // else, or none at all, leaves the event's path unset, and the file mode is then not touched.
  if (const char* dest = webkit_download_get_destination(download)) {
    if (gchar* path = g_filename_from_uri(dest, nullptr, nullptr)) {
      event.path = path;
      g_free(path);
    } else if (dest[0] == '/') {
      event.path = dest;
    }
  }
  // The network process writes every file private; a saved file is the user's own and
  // gets the mode the user's other files get.
  if (event.success && event.path) ::chmod(event.path->c_str(), binding->file_mode);
  binding->report(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download that no page started has no view, and then neither a record nor a tab, so it falls
  // out at the check below.
  auto record = view ? platform->webview_for(view) : nullptr;
  auto child = std::dynamic_pointer_cast<GtkChildWebview>(record ? platform->child_webview(record->label) : nullptr);
  if (!child || !child->spec().on_download) return;  // downloads outside tabs keep WebKit's defaults
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The mode is what a newly created file would get: a umask of 022 gives 0666 & ~022 = 0644, and
  // 077 gives 0600.
  auto* binding = new DownloadBinding{child->spec().on_download, uri ? uri : "",
                                      static_cast<mode_t>(0666 & ~platform->user_umask())};
  // Reported before the handlers are connected, so Requested always comes ahead of Finished.
  binding->report(DownloadEvent{DownloadEvent::Kind::Requested, binding->url, std::nullopt, false});
  // Both handlers share the binding, but only the finished one deletes it. Giving this one a
  // destroy function as well would free it twice.
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), binding);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), binding,
                        [](gpointer p, GClosure*) { delete static_cast<DownloadBinding*>(p); }, GConnectFlags(0));
}

}  // namespace

WebKitWebView* create_main_webview(GtkPlatform& platform, const WebviewOptions& options) {
  WebKitWebView* view = create_webview(platform, options);
  // The four handlers below borrow this binding from the load-changed closure made in bind_view,
  // so they are connected without destroy functions.
  ViewBinding* binding = bind_view(platform, view, options.label);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), binding);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_main_decide_policy), binding);
  g_signal_connect(view, "create", G_CALLBACK(on_main_create), binding);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_main_load_failed), binding);
  // Returns at once; the filter reaches the view's content manager later, from a callback on the
  // main loop.
  install_main_content_rules(view);
  return view;
}

WebKitWebView* create_child_webview(GtkPlatform& platform, const WebviewOptions& options,
                                    const ChildWebviewSpec& spec) {
  WebKitWebView* view = create_webview(platform, options);
  // The returned binding is not needed: a tab's other handlers get the GtkChildWebview as their
  // data, once it exists.
  bind_view(platform, view, options.label);
  // Set while nothing has been loaded yet, so the first page already runs with the spec's
  // settings.
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view),
                                                      spec.clipboard_access ? TRUE : FALSE);
  disable_features(view, spec.disabled_features);
  return view;
}

// Separate from create_child_webview because the handlers need the GtkChildWebview, which is built
// around a finished view. They hold its address, not a reference.
void connect_child_signals(GtkChildWebview& child) {
  WebKitWebView* view = child.view();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_child_load_changed), &child);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_child_load_failed), &child);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_child_title), &child);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_decide_policy), &child);
  g_signal_connect(view, "create", G_CALLBACK(on_child_create), &child);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_child_permission_request), &child);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_child_resource_load_started), &child);
  connect_child_fullscreen_signals(child);
}

void connect_context_signals(GtkPlatform& platform, WebKitWebContext* context) {
  // Downloads are announced by the context, not by a view, so one handler serves all tabs and
  // finds the right one from the download's view.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

// ---------------------------------------------------------------------------------------
// The platform's webview operations

Result<void> GtkPlatform::create_child_webview_impl(const std::string& window_label, ChildWebviewSpec spec) {
  auto window = main_window(window_label);
  if (!window) return make_error("window " + window_label + " not found");
  // create_webview registers main and tab webviews alike, so a new tab cannot take the label of
  // either. A second record under one label would make lookups ambiguous.
  if (webview(spec.label)) return make_error("a webview with label " + spec.label + " already exists");
  WebviewOptions options;
  options.label = spec.label;
  options.window_label = window_label;
  options.element_fullscreen = true;
  options.controlled_by_automation = automation_;
  WebKitWebView* view = gtk::create_child_webview(*this, options, spec);
  // Copied before the spec is moved into the child, because the load at the end still needs it.
  const std::string url = spec.url;
  auto child = std::make_shared<GtkChildWebview>(*this, window_label, std::move(spec), view);
  // The spec's scripts have to be on the content manager before the load, or the first document
  // would run without them.
  child->add_spec_scripts();
  // Registered before the load starts, because report_top_frame_request finds the tab by label and
  // would otherwise drop the first request.
  add_child_webview(child);
  connect_child_signals(*child);
  window->add_child(GTK_WIDGET(view));
  // The tab starts hidden and loads in the background until it is shown.
  gtk_widget_hide(GTK_WIDGET(view));
  // Last on purpose: the handlers are connected by now, so the first load's start, requests and
  // any failure are all reported.
  webkit_web_view_load_uri(view, url.c_str());
  return ok();
}

void GtkPlatform::evaluate_script_impl(const std::string& label, const std::string& script) {
  auto record = webview(label);
  if (!record) return;
  // Runs in the page's own script world. No callback is given, so neither the script's result nor
  // an error in it comes back.
  webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::focus_window_page_impl(const std::string& window_label) {
  // The window's label serves as the label of its page's webview here.
  if (auto record = webview(window_label)) gtk_widget_grab_focus(GTK_WIDGET(record->view));
}

// An unknown label and a view that has no address yet give the same answer, nullopt.
std::optional<std::string> GtkPlatform::page_url_impl(const std::string& label) {
  auto record = webview(label);
  const char* uri = record ? webkit_web_view_get_uri(record->view) : nullptr;
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkPlatform::reload_page_impl(const std::string& label) {
  if (auto record = webview(label)) webkit_web_view_reload(record->view);
}

bool GtkPlatform::has_webkit_feature_impl(const std::string& name) {
  // Asks WebKit's full feature list, so the answer tells whether this WebKit knows the name, not
  // whether the feature is on.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; features && i < webkit_feature_list_get_length(features); ++i) {
    const char* id = webkit_feature_get_identifier(webkit_feature_list_get(features, i));
    if (id && name == id) {
      found = true;
      break;
    }
  }
  if (features) webkit_feature_list_unref(features);
  return found;
}

void GtkPlatform::set_web_context(WebKitWebContext* context) {
  // The platform takes a reference of its own; the caller keeps the one it had.
  context_ = GObjectPtr<WebKitWebContext>::ref(context);
  // Connects the download handler with this platform as its data, so the platform must outlive the
  // context's signals.
  connect_context_signals(*this, context);
}

}  // namespace vexaro::fw::gtk
