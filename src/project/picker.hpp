#pragma once
// The media picker: the user chooses media files in the native open dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"
#include "platform/dialogs.hpp"

namespace vx::project {

// One chosen file as the page sees it.
struct PickedMedia {
  std::string path;                   // valid UTF-8, invalid sequences replaced by U+FFFD
  std::string name;                   // last component; "media" when there is none
  std::optional<std::uint64_t> size;  // null when the metadata cannot be read
};

void to_json(json::Out& out, const PickedMedia& m);

// The dialog's filter: "Media" with the media extensions.
const platform::FileFilter& media_filter();

// The dialog's entries as records, in the dialog's order; an entry that names no local file
// is left out.
std::vector<PickedMedia> collect_picked_media(const std::vector<platform::DialogEntry>& entries);

// The last component of a path as text; "media" when it has none ("/", a trailing "..") or it
// is not valid UTF-8.
std::string picked_name(const std::filesystem::path& path);

// Waits for the dialog; the empty list when the user cancels.
Result<std::vector<PickedMedia>> pick_media(App& app);

}  // namespace vx::project
