#include "framework/gtk/file_chooser.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace vx::framework::gtk {

namespace {

using platform::DialogEntry;

// The chooser's answer for one file: its local path, else its address.
DialogEntry entry_of(GFile* file) {
  if (gchar* path = g_file_get_path(file)) {
    DialogEntry e{std::filesystem::path(path)};
    g_free(path);
    return e;
  }
  gchar* uri = g_file_get_uri(file);
  DialogEntry e{platform::FileUrl{uri ? uri : ""}};
  g_free(uri);
  return e;
}

// "mp4" -> "*.[mM][pP]4": the pattern matches the extension in any letter case.
std::string any_case_pattern(std::string_view ext) {
  std::string p = "*.";
  for (char c : ext) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      p += c;
    } else {
      p.append("[").append(1, lower).append(1, upper).append("]");
    }
  }
  return p;
}

// Where a worker waits for one dialog's answer.
template <class T>
struct Wait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> answer;

  void finish(std::optional<T> a) {
    std::lock_guard lock(mutex);
    if (done) return;
    answer = std::move(a);
    done = true;
    cv.notify_all();
  }
};

// Owns one shown dialog until it answers. Going away unanswered (the loop ended before the
// dialog could be shown) answers "cancelled", so the worker is never left waiting.
template <class T>
struct Shown {
  std::shared_ptr<Wait<T>> wait;
  std::function<std::optional<T>(GtkFileChooser*)> read;
  GtkFileChooserNative* dialog = nullptr;

  ~Shown() {
    wait->finish(std::nullopt);
    if (dialog) g_object_unref(dialog);
  }
};

template <class T>
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Shown<T>> shown(static_cast<Shown<T>*>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  if (response == GTK_RESPONSE_ACCEPT)
    shown->wait->finish(shown->read(GTK_FILE_CHOOSER(dialog)));
  gtk_native_dialog_destroy(dialog);
}

class FileChooser final : public platform::FileDialogs {
 public:
  FileChooser(Backend& backend, std::function<GtkWindow*()> parent)
      : backend_(backend), parent_(std::move(parent)) {}

  std::optional<std::vector<DialogEntry>> open_files(const platform::FileFilter& f) override {
    return ask<std::vector<DialogEntry>>(
        GTK_FILE_CHOOSER_ACTION_OPEN,
        [f](GtkFileChooser* chooser) {
          gtk_file_chooser_set_select_multiple(chooser, TRUE);
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.name.c_str());
          for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
          gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
        },
        [](GtkFileChooser* chooser) -> std::optional<std::vector<DialogEntry>> {
          std::vector<DialogEntry> out;
          GSList* files = gtk_file_chooser_get_files(chooser);
          for (GSList* n = files; n; n = n->next) out.push_back(entry_of(G_FILE(n->data)));
          g_slist_free_full(files, g_object_unref);
          return out;
        });
  }

  std::optional<DialogEntry> save_file(std::string_view default_name) override {
    return ask<DialogEntry>(
        GTK_FILE_CHOOSER_ACTION_SAVE,
        [name = std::string(default_name)](GtkFileChooser* chooser) {
          // Choosing an existing file replaces it: the user confirms that first.
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          gtk_file_chooser_set_current_name(chooser, name.c_str());
        },
        [](GtkFileChooser* chooser) -> std::optional<DialogEntry> {
          GFile* file = gtk_file_chooser_get_file(chooser);
          if (!file) return std::nullopt;
          DialogEntry e = entry_of(file);
          g_object_unref(file);
          return e;
        });
  }

 private:
  template <class T, class Prepare, class Read>
  std::optional<T> ask(GtkFileChooserAction action, Prepare prepare, Read read) {
    // The dialog needs the main loop, which waiting here would block.
    if (backend_.on_main_thread()) return std::nullopt;
    auto wait = std::make_shared<Wait<T>>();
    auto shown = std::make_unique<Shown<T>>();
    shown->wait = wait;
    shown->read = std::move(read);
    backend_.post([this, action, prepare = std::move(prepare),
                   shown = std::move(shown)]() mutable {
      // No title and no labels of our own: the desktop's defaults.
      shown->dialog = gtk_file_chooser_native_new(nullptr, parent_(), action, nullptr, nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(shown->dialog), TRUE);
      prepare(GTK_FILE_CHOOSER(shown->dialog));
      GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(shown->dialog);
      g_signal_connect(dialog, "response", G_CALLBACK(&on_response<T>), shown.release());
      gtk_native_dialog_show(dialog);
    });
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return std::move(wait->answer);
  }

  Backend& backend_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<platform::FileDialogs> make_file_chooser(Backend& backend,
                                                         std::function<GtkWindow*()> parent) {
  return std::make_unique<FileChooser>(backend, std::move(parent));
}

}  // namespace vx::framework::gtk
