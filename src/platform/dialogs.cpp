/*
 * Gives a dialog entry's local path, turning a file URL into one through path_from_file_url.
 */
#include "platform/dialogs.hpp"

#include "platform/paths.hpp"

namespace vx::platform {

std::optional<std::filesystem::path> local_path(const DialogEntry& entry) {
  if (const auto* path = std::get_if<std::filesystem::path>(&entry)) return *path;
  return path_from_file_url(std::get<FileUrl>(entry).text);
}

}  // namespace vx::platform
