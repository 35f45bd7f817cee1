#pragma once
// The export's work folder: the text files of burnt-in overlays, the captions and the decoded
// overlay pictures live there during one export, and nowhere else.
#include <filesystem>
#include <optional>

#include "platform/fs.hpp"

namespace vx::exporter {

inline constexpr std::string_view kWorkFolderPrefix = "vx-export-";
inline constexpr std::size_t kWorkFolderRandom = 6;  // letters and digits after the prefix

// One per export job. Its name, "vx-export-" and six unpredictable letters and digits in the
// parent (the system temporary folder), is chosen when the object is made, so that the job can
// record it before the folder exists. The first writer that needs the folder creates it:
// exclusively, mode 0700, so no other user can read the texts or plant files in it. Later
// writers get the same folder. The job removes it through this object; the destructor removes
// it too, so no path of the job can leave it behind.
class ExportWorkFolder {
 public:
  explicit ExportWorkFolder(std::filesystem::path parent);
  ExportWorkFolder();  // in the system temporary folder
  ~ExportWorkFolder();
  ExportWorkFolder(const ExportWorkFolder&) = delete;
  ExportWorkFolder& operator=(const ExportWorkFolder&) = delete;

  // The folder, created on the first call. A failure is returned as it is, so each writer
  // reports it under its own phrase; a later call tries again.
  platform::IoResult<std::filesystem::path> get();

  // The folder once created.
  const std::optional<std::filesystem::path>& path() const { return path_; }
  // Where the folder is, or will be once a writer needs it.
  const std::filesystem::path& planned() const { return planned_; }

  // Removes the folder and everything in it; afterwards the object holds no folder.
  platform::IoResult<void> remove();

 private:
  std::filesystem::path planned_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace vx::exporter
