/*
 * Runs the native open dialog with a fixed media filter and turns each chosen entry into a
 * PickedMedia record of path text, display name and optional size: pick_media calls open_files,
 * then collect_picked_media, which calls picked_name for each entry, and to_json writes each
 * record for the page.
 */
#include "project/picker.hpp"

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace vx::project {

namespace pf = vx::platform;

void to_json(json::Out& out, const PickedMedia& m) {
  out = json::Out::object();
  out["path"] = m.path;
  out["name"] = m.name;
  out["size"] = json::to_out(m.size);
}

// Built once on the first call, so every dialog gets the same filter object.
const pf::FileFilter& media_filter() {
  static const pf::FileFilter filter{
      "Media",
      {"mp4", "m4v", "mov", "webm", "mkv", "avi", "mts", "m2ts", "wav", "flac", "mp3", "m4a",
       "aac", "ogg", "opus", "aiff", "png", "jpg", "jpeg", "webp", "gif"}};
  return filter;
}

std::string picked_name(const std::filesystem::path& path) {
  // Empty and "." steps name nothing; a path ending in ".." has no name of its own.
  std::string_view rest = path.native();
  std::string_view last;
  // Splits on '/' alone and keeps the last step that is neither empty nor ".": for "/a/b/./" the
  // loop ends with last = "b".
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    if (!step.empty() && step != ".") last = step;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (last.empty() || last == ".." || !text::is_utf8(last)) return "media";
  return std::string(last);
}

std::vector<PickedMedia> collect_picked_media(const std::vector<pf::DialogEntry>& entries) {
  std::vector<PickedMedia> out;
  for (const auto& entry : entries) {
    auto path = pf::local_path(entry);
    if (!path) continue;
    auto meta = pf::file_metadata(*path);
    out.push_back(PickedMedia{pf::path_text(*path), picked_name(*path),
                              meta ? std::optional(meta->size) : std::nullopt});
  }
  return out;
}

Result<std::vector<PickedMedia>> pick_media(App& app) {
  auto entries = app.dialogs().open_files(media_filter());
  // A cancelled dialog gives an empty list, not a failure.
  if (!entries) return std::vector<PickedMedia>{};
  return collect_picked_media(*entries);
}

}  // namespace vx::project
