#pragma once
// The program's data folder as the export and the probe find it: by the folder itself, whatever
// link or mount leads to it.
#include "lib/app.hpp"
#include "platform/fs.hpp"

namespace vx::media {

// Whether `folder` is the data folder or lies in it; false while there is no data folder, which
// then holds nothing.
platform::IoResult<bool> in_data_folder(const App& app, const platform::DirHandle& folder);

}  // namespace vx::media
