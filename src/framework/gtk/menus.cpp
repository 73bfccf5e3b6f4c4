// Menus, the file picker and small page operations of the GTK backend.
#include <thread>

#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"

namespace vexaro::fw::gtk {
namespace {

struct MenuBinding {
  GtkPlatform* platform;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<MenuBinding*>(data);
  binding->platform->menu_event(binding->id);
}

// "Ctrl+Shift+B" → the toolkit's "<Control><Shift>b".
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  std::string gtk_form;
  std::string rest = text;
  for (;;) {
    const auto plus = rest.find('+');
    if (plus == std::string::npos || plus + 1 == rest.size()) break;
    const std::string mod = rest.substr(0, plus);
    if (mod == "Ctrl" || mod == "Control")
      gtk_form += "<Control>";
    else if (mod == "Shift")
      gtk_form += "<Shift>";
    else if (mod == "Alt")
      gtk_form += "<Alt>";
    else
      return false;
    rest = rest.substr(plus + 1);
  }
  if (rest.size() == 1) rest[0] = static_cast<char>(g_ascii_tolower(rest[0]));
  gtk_form += rest;
  gtk_accelerator_parse(gtk_form.c_str(), &key, &mods);
  return key != 0;
}

struct Builder {
  GtkPlatform* platform;
  GtkAccelGroup* accelerators;  // null for popups
  std::string window_label;

  GtkWidget* custom(const MenuItem& item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new MenuBinding{platform, item.id},
                          [](gpointer p, GClosure*) { delete static_cast<MenuBinding*>(p); }, GConnectFlags(0));
    guint key = 0;
    GdkModifierType mods{};
    if (!item.accelerator.empty() && parse_accelerator(item.accelerator, key, mods)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
      // Tab combinations are taken by the window's key handler instead.
      if (accelerators && !item.accelerator_label_only && key != GDK_KEY_Tab)
        gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    }
    return widget;
  }

  GtkWidget* predefined(const MenuItem& item) {
    static const std::map<MenuItem::Kind, std::pair<const char*, const char*>> labels = {
        {MenuItem::Kind::About, {"About", ""}},
        {MenuItem::Kind::Quit, {"Quit", "Ctrl+Q"}},
        {MenuItem::Kind::Paste, {"Paste", "Ctrl+V"}},
        {MenuItem::Kind::Minimize, {"Minimize", "Ctrl+M"}},
    };
    const auto& [label, accelerator] = labels.at(item.kind);
    MenuItem as_custom{MenuItem::Kind::Custom, predefined_id(item.kind), label, accelerator,
                       item.kind == MenuItem::Kind::Paste, {}};
    return custom(as_custom);
  }

  GtkWidget* build(const MenuItem& item) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        return gtk_separator_menu_item_new();
      case MenuItem::Kind::Submenu: {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu(item.children));
        return widget;
      }
      case MenuItem::Kind::Custom:
        return custom(item);
      default:
        return predefined(item);
    }
  }

  GtkWidget* menu(const std::vector<MenuItem>& items) {
    GtkWidget* m = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(m), accelerators);
    for (const auto& i : items) gtk_menu_shell_append(GTK_MENU_SHELL(m), build(i));
    gtk_widget_show_all(m);
    return m;
  }

  static std::string predefined_id(MenuItem::Kind kind) {
    switch (kind) {
      case MenuItem::Kind::About:
        return "\x01" "about";
      case MenuItem::Kind::Quit:
        return "\x01" "quit";
      case MenuItem::Kind::Paste:
        return "\x01" "paste";
      default:
        return "\x01" "minimize";
    }
  }
};

}  // namespace

std::shared_ptr<MainWindow> GtkPlatform::window_for(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<void> GtkPlatform::set_app_menu(const std::string& window_label, const std::vector<MenuItem>& bar,
                                       std::function<void(const std::string&)> on_menu_event) {
  auto window = window_for(window_label);
  if (!window) return make_error("window " + window_label + " not found");
  menu_handler_ = std::move(on_menu_event);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  Builder builder{this, accelerators, window_label};
  GtkWidget* menubar = gtk_menu_bar_new();
  for (const auto& item : bar) gtk_menu_shell_append(GTK_MENU_SHELL(menubar), builder.build(item));
  window->set_menu_bar(menubar, accelerators);
  g_object_unref(accelerators);
  return ok();
}

bool GtkPlatform::menu_event(const std::string& id) {
  if (id.empty() || id[0] != '\x01') {
    if (!menu_handler_) return false;
    menu_handler_(id);
    return true;
  }
  // The toolkit-provided items.
  auto window = window_for("main");
  if (id == "\x01" "quit") {
    // Quitting closes the main window, so the unsaved-changes guard asks first.
    if (window) window->close();
  } else if (id == "\x01" "minimize") {
    if (window) window->minimize();
  } else if (id == "\x01" "paste") {
    if (window)
      if (GtkWidget* focus = gtk_window_get_focus(window->gtk_window()); focus && WEBKIT_IS_WEB_VIEW(focus))
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), WEBKIT_EDITING_COMMAND_PASTE);
  } else if (id == "\x01" "about") {
    const AppInfo info = app_ ? app_->info() : AppInfo{};
    gtk_show_about_dialog(window ? window->gtk_window() : nullptr, "program-name", info.name.c_str(), "version",
                          info.version.c_str(), "logo-icon-name", "vexaro-desktop", nullptr);
  }
  return true;
}

Result<void> GtkPlatform::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items, double x,
                                     double y) {
  auto window = window_for(window_label);
  if (!window) return make_error("The main window is gone");
  Builder builder{this, nullptr, window_label};
  GtkWidget* menu = builder.menu(items);
  GtkWidget* anchor = GTK_WIDGET(window->webview());
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  // The menu goes once it has closed and its choice has been delivered.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer m) {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(anchor), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return ok();
}

namespace {
struct PickerBinding {
  std::function<void(std::optional<std::vector<std::string>>)> on_result;
};

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* binding = static_cast<PickerBinding*>(data);
  std::optional<std::vector<std::string>> uris;
  if (response == GTK_RESPONSE_ACCEPT) {
    uris.emplace();
    GSList* list = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = list; l; l = l->next) uris->emplace_back(static_cast<char*>(l->data));
    g_slist_free_full(list, g_free);
  }
  auto on_result = std::move(binding->on_result);
  delete binding;
  g_object_unref(dialog);
  // The answer is handled away from the main loop.
  std::thread([on_result = std::move(on_result), uris = std::move(uris)] { on_result(uris); }).detach();
}

// "glb" → "*.[gG][lL][bB]": the picker's patterns match letter case exactly.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}
}  // namespace

void GtkPlatform::show_open_files_dialog(const std::string& window_label, OpenFilesDialogSpec spec,
                                         std::function<void(std::optional<std::vector<std::string>>)> on_result) {
  auto window = window_for(window_label);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      spec.title.c_str(), window ? window->gtk_window() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.filter_name.c_str());
  for (const auto& ext : spec.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), new PickerBinding{std::move(on_result)});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::string> GtkPlatform::page_url(const std::string& label) {
  return on_main_sync([&]() -> std::optional<std::string> {
    auto record = webview(label);
    const char* uri = record ? webkit_web_view_get_uri(record->view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  });
}

void GtkPlatform::reload_page(const std::string& label) {
  post_to_main([this, label] {
    if (auto record = webview(label)) webkit_web_view_reload(record->view);
  });
}

void GtkPlatform::paste_into(const std::string& label) {
  post_to_main([this, label] {
    if (auto record = webview(label)) webkit_web_view_execute_editing_command(record->view, WEBKIT_EDITING_COMMAND_PASTE);
  });
}

bool GtkPlatform::has_webkit_feature(const std::string& name) {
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

}  // namespace vexaro::fw::gtk
