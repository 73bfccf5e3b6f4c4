// Menus of the GTK backend: the menu bar with its accelerators, popup menus, and the
// toolkit-provided items.
#include "framework/accelerators.h"
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"

namespace vexaro::fw::gtk {
namespace {

// What an activated item needs to report itself. It holds its own copy of the id, because the
// MenuItem it came from need not outlive the building of the menu, and it is freed with the signal
// connection.
struct MenuBinding {
  GtkPlatform* platform;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<MenuBinding*>(data);
  binding->platform->menu_event(binding->id);
}

// Turns MenuItem trees into GTK widgets for both the menu bar and popups. build and menu call each
// other, so submenus nest to whatever depth the items have.
struct Builder {
  GtkPlatform* platform;
  GtkAccelGroup* accelerators;  // null for popups

  GtkWidget* custom(const MenuItem& item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new MenuBinding{platform, item.id},
                          [](gpointer p, GClosure*) { delete static_cast<MenuBinding*>(p); }, GConnectFlags(0));
    // Each early return below leaves a working item that merely lacks a shortcut; an accelerator
    // that does not parse never costs the menu its entry.
    if (item.accelerator.empty()) return widget;
    const auto accelerator = parse_accelerator(item.accelerator);
    if (!accelerator) return widget;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(toolkit_accelerator(*accelerator).c_str(), &key, &mods);
    // GTK reports a string it cannot parse by setting the key to 0.
    if (key == 0) return widget;
    // This only draws the shortcut beside the label. The key is bound separately below, and not in
    // popups, which have no accelerator group, so a popup can show a shortcut without binding it a
    // second time.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
    if (accelerators && binds_accelerator(item, *accelerator))
      gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    return widget;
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
        // The remaining kinds become ordinary items and take the same activate path; menu_event
        // later tells them apart by their id.
        return custom(predefined_as_custom(item.kind));
    }
  }

  GtkWidget* menu(const std::vector<MenuItem>& items) {
    GtkWidget* m = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(m), accelerators);
    for (const auto& i : items) gtk_menu_shell_append(GTK_MENU_SHELL(m), build(i));
    // GTK 3 widgets start hidden, so the items must be shown here; the menu itself stays down
    // until it is popped up.
    gtk_widget_show_all(m);
    return m;
  }
};

// The menu goes once it has closed and its choice has been delivered.
void on_popup_deactivate(GtkMenuShell* shell, gpointer) {
  // GTK emits deactivate before it activates the chosen item. Destroying the menu right here would
  // take the item and its binding away before on_item_activate ran.
  g_idle_add(
      [](gpointer m) {
        gtk_widget_destroy(GTK_WIDGET(m));
        return G_SOURCE_REMOVE;
      },
      shell);
}

}  // namespace

Result<void> GtkPlatform::set_app_menu_impl(const std::string& window_label, const std::vector<MenuItem>& bar,
                                            std::function<void(const std::string&)> on_menu_event) {
  auto window = main_window(window_label);
  // Checked first, so a failed call leaves the handler installed earlier in place.
  if (!window) return make_error("window " + window_label + " not found");
  menu_handler_ = std::move(on_menu_event);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  Builder builder{this, accelerators};
  GtkWidget* menubar = gtk_menu_bar_new();
  for (const auto& item : bar) gtk_menu_shell_append(GTK_MENU_SHELL(menubar), builder.build(item));
  window->set_menu_bar(menubar, accelerators);
  // The window took its own reference when the group was added; this drops the one from creation.
  g_object_unref(accelerators);
  return ok();
}

// Custom ids go to the installed handler, predefined ones are carried out here. The result also
// decides whether MainWindow::on_key_press swallows the key: false, when no handler is installed,
// lets it travel on to the page. A predefined id counts as handled even if the window is gone.
bool GtkPlatform::menu_event(const std::string& id) {
  if (!is_predefined_id(id)) {
    if (!menu_handler_) return false;
    menu_handler_(id);
    return true;
  }
  // The toolkit-provided items.
  auto window = main_window("main");
  switch (predefined_kind_of(id).value_or(MenuItem::Kind::Custom)) {
    case MenuItem::Kind::Quit:
      // Quitting closes the main window, so the unsaved-changes guard asks first.
      if (window) window->close();
      break;
    case MenuItem::Kind::Minimize:
      if (window) window->minimize();
      break;
    case MenuItem::Kind::Paste:
      // Goes to whichever webview has the focus, the window's page or a tab; with the focus on
      // another widget, or nowhere, nothing is pasted.
      if (window)
        if (GtkWidget* focus = gtk_window_get_focus(window->gtk_window()); focus && WEBKIT_IS_WEB_VIEW(focus))
          webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuItem::Kind::About: {
      const AppInfo info = app_ ? app_->info() : AppInfo{};
      // The window's own icon, built into the program: the icon theme may not have it.
      GdkPixbuf* logo = window ? gtk_window_get_icon(window->gtk_window()) : nullptr;
      gtk_show_about_dialog(window ? window->gtk_window() : nullptr, "program-name", info.name.c_str(), "version",
                            info.version.c_str(), "logo", logo, nullptr);
      break;
    }
    default:
      break;
  }
  return true;
}

Result<void> GtkPlatform::popup_menu_impl(const std::string& window_label, const std::vector<MenuItem>& items,
                                          double x, double y) {
  auto window = main_window(window_label);
  if (!window) return make_error("The main window is gone");
  Builder builder{this, nullptr};
  GtkWidget* menu = builder.menu(items);
  GtkWidget* anchor = GTK_WIDGET(window->webview());
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  // Popups are built anew for each call, so each one must arrange its own destruction once it
  // closes.
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  // A 1 by 1 rectangle stands for the point, in the coordinates of the page's GdkWindow. The casts
  // drop fractions, so 120.7 becomes 120. With north-west for both gravities, the menu's top left
  // corner lands on that point.
  GdkRectangle at{static_cast<int>(clamp_menu_coordinate(x)), static_cast<int>(clamp_menu_coordinate(y)), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(anchor), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return ok();
}

}  // namespace vexaro::fw::gtk
