// Dialogs of the GTK backend: the message dialog and the file picker. Each hands its
// answer to the function the platform gave it; the platform runs the answer once, where
// its interface says (the dialog's on the main thread, the picker's on one of the
// application's threads).
#include "framework/gtk/gtk_platform.h"
#include "framework/gtk/main_window.h"

namespace vexaro::fw::gtk {
namespace {

struct DialogBinding {
  std::function<void(bool)> answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<DialogBinding*>(data)->answer(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog that goes without an answer (its window was destroyed) counts as cancelled.
void on_dialog_destroy(GtkWidget*, gpointer data) { static_cast<DialogBinding*>(data)->answer(false); }

struct PickerBinding {
  std::function<void(std::optional<std::vector<std::string>>)> answer;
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
  binding->answer(std::move(uris));
  g_object_unref(dialog);  // the binding goes with it
}

}  // namespace

void GtkPlatform::show_message_dialog_impl(const std::string& window_label, const MessageDialogSpec& spec,
                                           std::function<void(bool)> answer) {
  auto window = main_window(window_label);
  GtkWindow* parent = window ? window->gtk_window() : nullptr;
  // The text is given through "%s" so that page-controlled titles are never markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto* binding = new DialogBinding{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), binding);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_dialog_destroy), binding,
                        [](gpointer p, GClosure*) { delete static_cast<DialogBinding*>(p); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

void GtkPlatform::show_open_files_dialog_impl(const std::string& window_label, const OpenFilesDialogSpec& spec,
                                              std::function<void(std::optional<std::vector<std::string>>)> answer) {
  auto window = main_window(window_label);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      spec.title.c_str(), window ? window->gtk_window() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.filter_name.c_str());
  for (const auto& ext : spec.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_picker_response), new PickerBinding{std::move(answer)},
                        [](gpointer p, GClosure*) { delete static_cast<PickerBinding*>(p); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vexaro::fw::gtk
