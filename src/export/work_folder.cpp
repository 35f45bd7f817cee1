#include "export/work_folder.hpp"

#include "platform/paths.hpp"

namespace vx::exporter {

ExportWorkFolder::ExportWorkFolder(std::filesystem::path parent) : parent_(std::move(parent)) {}

ExportWorkFolder::ExportWorkFolder() : ExportWorkFolder(platform::temp_dir()) {}

ExportWorkFolder::~ExportWorkFolder() { (void)remove(); }

platform::IoResult<std::filesystem::path> ExportWorkFolder::get() {
  if (path_) return *path_;
  auto made = platform::create_private_dir(parent_, kWorkFolderPrefix);
  if (!made) return std::unexpected(made.error());
  path_ = std::move(*made);
  return *path_;
}

platform::IoResult<void> ExportWorkFolder::remove() {
  if (!path_) return {};
  auto r = platform::remove_dir_all(*path_);
  if (r) path_.reset();
  return r;
}

}  // namespace vx::exporter
