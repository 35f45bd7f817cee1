// Native file dialogs, on the main thread.
#include "framework/gtk/gtk_backend.hpp"

namespace vx::framework::gtk {

// Shows a modal open dialog that allows picking several files. The dialog offers one filter built
// from `f`. The call does not return until the user answers. The result is empty when the dialog
// is cancelled; otherwise it is a vector of the chosen paths, possibly empty.
std::optional<std::vector<std::filesystem::path>> GtkBackend::open_dialog(const FileFilter& f) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open", parent_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  // Each extension adds two patterns, exactly as given and in ASCII upper case. For example, "mp4"
  // yields "*.mp4" and "*.MP4".
  for (const auto& ext : f.extensions) {
    std::string upper = ext;
    for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
    gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  std::optional<std::vector<std::filesystem::path>> out;
  // gtk_native_dialog_run blocks here until the dialog answers, so this must run on the main
  // thread.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    out.emplace();
    // Each returned name is a newly allocated string: it is copied into a path and then freed, and
    // the list itself is freed afterwards.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      out->emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  // Released on every path, whether accepted or cancelled.
  g_object_unref(dialog);
  return out;
}

std::optional<std::filesystem::path> GtkBackend::save_dialog(std::string_view default_name) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save", parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Choosing an existing file asks the user to confirm before accepting.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, std::string(default_name).c_str());
  std::optional<std::filesystem::path> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // An accepted answer with no local filename still returns empty.
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      out.emplace(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return out;
}

}  // namespace vx::framework::gtk
