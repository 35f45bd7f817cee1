/*
 * Decides where and under what name an export is written. output_muxer maps the file name's
 * extension to a muxer. check_output_path then opens the output's folder once and runs the checks
 * on the output's entry through that held handle. It ends in an OutputTarget that also carries the
 * hidden name from temp_output_path. open_output_target only opens the folder and measures the
 * name.
 */
#include "export/output_path.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/temp_name.hpp"
#include "base/text.hpp"
#include "media/data_folder.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

namespace fs = std::filesystem;

// The file name's extension as the user typed it: the text after its last dot; none without one.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  // rfind takes the last dot, so "a.b.MP4" gives "MP4", a file named ".mp4" gives "mp4", and
  // "clip." gives an empty extension that matches no container.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string extension_list() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kContainers); ++i) {
    // Every entry but the first gets a separator: ", " between entries and " or " before the last,
    // giving ".mp4, .m4v, … .flv or .3gp".
    if (i) list += i + 1 == std::size(kContainers) ? " or " : ", ";
    list += "." + std::string(kContainers[i].extension);
  }
  return list;
}

bool is_a_source(const RenderManifest& m, const platform::FileId& out) {
  const auto same = [&](const std::string& path) {
    // A source whose file id cannot be read, such as a missing file, counts as different rather
    // than failing the check.
    const auto id = platform::file_id(path);
    return id && *id == out;
  };
  return std::any_of(m.video.begin(), m.video.end(), [&](const auto& s) { return same(s.sourcePath); }) ||
         std::any_of(m.videoLayers.begin(), m.videoLayers.end(),
                     [&](const auto& s) { return same(s.sourcePath); }) ||
         std::any_of(m.audio.begin(), m.audio.end(), [&](const auto& a) { return same(a.sourcePath); });
}

// The output's name against the held folder's limit, and the hidden name beside it.
Result<OutputTarget> target_in(platform::DirHandle folder, const std::string& output_path) {
  const fs::path out(output_path);
  // A folder that reports no limit is measured against kMaxNameBytes; name and limit are both in
  // bytes.
  const std::size_t limit = folder.name_max().value_or(kMaxNameBytes);
  std::string name = out.filename().native();
  if (name.size() > limit)
    return fail("export file name is too long for its folder (" + std::to_string(name.size()) +
                " > " + std::to_string(limit) + " bytes): " + output_path);
  fs::path temp_path = temp_output_path(out, limit);
  std::string temp_name = temp_path.filename().native();
  return OutputTarget{std::move(folder), std::move(name), std::move(temp_path), std::move(temp_name)};
}

Result<platform::DirHandle> open_folder_of(const std::string& output_path) {
  const fs::path out(output_path);
  // A bare file name has no parent path, so its folder is the current directory.
  auto folder = platform::DirHandle::open(out.has_parent_path() ? out.parent_path() : fs::path("."));
  if (!folder) return fail(step_error("export file create failed", folder.error().text));
  return std::move(*folder);
}

}  // namespace

Result<std::string_view> output_muxer(std::string_view output_path) {
  // Only the file name is searched, so a dot in a folder name such as "v.1/out" gives no
  // extension.
  const std::string name = fs::path(output_path).filename().native();
  if (const auto ext = extension_of(name))
    for (const Container& c : kContainers)
      if (text::ascii_iequals(*ext, c.extension)) return c.muxer;
  return fail("export path must end in " + extension_list() + ": " + std::string(output_path));
}

fs::path temp_output_path(const fs::path& output, std::size_t name_max) {
  const std::string name = output.filename().native();
  const auto ext = extension_of(name);
  std::string stem = ext ? name.substr(0, name.size() - ext->size() - 1) : name;
  const std::string mark = std::string(kTempOutputMark) + random_name_part(kTempOutputRandom);
  std::string tail = mark + (ext ? "." + std::string(*ext) : "");
  if (1 + tail.size() > name_max) tail = mark;
  // For "clip.mp4" under a 255-byte limit, the tail is ".vx-", six characters and ".mp4", 14
  // bytes. Room is 255 − 15 = 240, so the stem fits and the name is ".clip.vx-XXXXXX.mp4". The min
  // keeps room at zero, not wrapped, when even the dot and the tail exceed the limit.
  const std::size_t room = name_max - std::min(name_max, 1 + tail.size());
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return output.parent_path() / ("." + stem + tail);
}

Result<OutputTarget> open_output_target(const std::string& output_path) {
  auto folder = open_folder_of(output_path);
  if (!folder) return fail(std::move(folder.error()));
  return target_in(std::move(*folder), output_path);
}

Result<void> check_outside_data_folder(const App& app, const platform::DirHandle& folder,
                                       const std::string& output_path) {
  // Failing to find out is its own error, kept apart from finding that the folder is inside.
  const auto within = media::in_data_folder(app, folder);
  if (!within) return fail(step_error("export folder check failed", within.error().text));
  if (*within) return fail("export path is inside the program's data folder: " + output_path);
  return {};
}

Result<OutputTarget> check_output_path(const App& app, const RenderManifest& m) {
  if (auto muxer = output_muxer(m.output.path); !muxer) return fail(std::move(muxer.error()));
  // Every check below looks through the folder as it is held from here on.
  auto folder = open_folder_of(m.output.path);
  if (!folder) return fail(std::move(folder.error()));
  const std::string name = fs::path(m.output.path).filename().native();
  const auto type = folder->entry_type(name);
  // No entry reads as no type and passes, as does any type other than directory or other.
  if (type && *type == platform::EntryType::directory)
    return fail("export path is a folder: " + m.output.path);
  if (type && *type == platform::EntryType::other)
    return fail("export path is not a regular file: " + m.output.path);
  if (const auto id = folder->entry_id(name); id && is_a_source(m, *id))
    return fail("export path is one of the export's own sources: " + m.output.path);
  if (auto ok = check_outside_data_folder(app, *folder, m.output.path); !ok)
    return fail(std::move(ok.error()));
  return target_in(std::move(*folder), m.output.path);
}

}  // namespace vx::exporter
