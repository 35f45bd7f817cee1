/*
 * Fixes the folder's name at construction, creates the folder on the first get and caches that
 * path, and deletes it on remove or at destruction.
 */
#include "export/work_folder.hpp"

#include "base/temp_name.hpp"
#include "platform/paths.hpp"

namespace vx::exporter {

ExportWorkFolder::ExportWorkFolder(std::filesystem::path parent)
    : planned_(parent / (std::string(kWorkFolderPrefix) + random_name_part(kWorkFolderRandom))) {}

ExportWorkFolder::ExportWorkFolder() : ExportWorkFolder(platform::temp_dir()) {}

ExportWorkFolder::~ExportWorkFolder() { (void)remove(); }

platform::IoResult<std::filesystem::path> ExportWorkFolder::get() {
  if (path_) return *path_;
  if (auto made = platform::create_private_dir(planned_); !made)
    return std::unexpected(made.error());
  path_ = planned_;
  return *path_;
}

platform::IoResult<void> ExportWorkFolder::remove() {
  if (!path_) return {};
  auto r = platform::remove_dir_all(*path_);
  // Clearing only on success lets a failed removal be retried, including by the destructor.
  if (r) path_.reset();
  return r;
}

}  // namespace vx::exporter
