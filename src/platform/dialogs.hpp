#pragma once
// Native file dialogs. The backend (framework/gtk/ on Linux) runs each dialog where its toolkit
// needs it and blocks the calling thread until the user answers; tests answer in its place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx::platform {

struct FileFilter {
  std::string name;                     // "Media"
  std::vector<std::string> extensions;  // without dots, matched in any letter case
};

// An address the dialog gave for a file that has no local path ("sftp://host/a.mp4", or a
// "file:" URL); the caller decides whether it names a local file.
struct FileUrl {
  std::string text;
  friend bool operator==(const FileUrl&, const FileUrl&) = default;
};

// One chosen file: its local path, or the address the dialog gave instead.
using DialogEntry = std::variant<std::filesystem::path, FileUrl>;

// The entry's local path: the path itself, or the path of a local "file:" URL; none for an
// address of a file elsewhere.
std::optional<std::filesystem::path> local_path(const DialogEntry& entry);

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Open several files through one filter; none when the user cancels. Never on the thread
  // that runs the dialogs (the main thread): it waits for it.
  virtual std::optional<std::vector<DialogEntry>> open_files(const FileFilter& filter) = 0;
  // Save one file, suggesting `default_name` (unchanged; may be empty); none when cancelled.
  // The dialog asks before an existing file is chosen.
  virtual std::optional<DialogEntry> save_file(std::string_view default_name) = 0;
};

}  // namespace vx::platform
