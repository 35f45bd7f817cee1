/*
 * Gives false, not an error, when the data folder has no path or cannot be opened.
 */
#include "media/data_folder.hpp"

namespace vx::media {

platform::IoResult<bool> in_data_folder(const App& app, const platform::DirHandle& folder) {
  const auto data = app.app_data_dir();
  if (!data) return false;
  auto held = platform::DirHandle::open(*data);
  if (!held) return false;
  return folder.lies_within(*held);
}

}  // namespace vx::media
