#include "export/output_path.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/temp_name.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

namespace fs = std::filesystem;

// The file name's extension as the user typed it: the text after its last dot; none without one.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string extension_list() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kContainers); ++i) {
    if (i) list += i + 1 == std::size(kContainers) ? " or " : ", ";
    list += "." + std::string(kContainers[i].extension);
  }
  return list;
}

// Whether `p` is `dir` or lies inside it; both absolute and without "." or "..".
bool is_within(const fs::path& p, const fs::path& dir) {
  auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  // A trailing separator of `dir` reads as one empty last element.
  return d == dir.end() || (std::next(d) == dir.end() && d->empty());
}

fs::path resolved(const fs::path& p) {
  auto real = platform::real_path(p);
  return real ? *real : p.lexically_normal();
}

bool is_a_source(const RenderManifest& m, const platform::FileId& out) {
  const auto same = [&](const std::string& path) {
    const auto id = platform::file_id(path);
    return id && *id == out;
  };
  return std::any_of(m.video.begin(), m.video.end(), [&](const auto& s) { return same(s.sourcePath); }) ||
         std::any_of(m.videoLayers.begin(), m.videoLayers.end(),
                     [&](const auto& s) { return same(s.sourcePath); }) ||
         std::any_of(m.audio.begin(), m.audio.end(), [&](const auto& a) { return same(a.sourcePath); });
}

}  // namespace

Result<std::string_view> output_muxer(std::string_view output_path) {
  const std::string name = fs::path(output_path).filename().native();
  if (const auto ext = extension_of(name))
    for (const Container& c : kContainers)
      if (text::ascii_iequals(*ext, c.extension)) return c.muxer;
  return fail("export path must end in " + extension_list() + ": " + std::string(output_path));
}

fs::path temp_output_path(const fs::path& output) {
  const std::string name = output.filename().native();
  const auto ext = extension_of(name);
  std::string stem = ext ? name.substr(0, name.size() - ext->size() - 1) : name;
  const std::string tail = std::string(kTempOutputMark) + random_name_part(kTempOutputRandom) +
                           (ext ? "." + std::string(*ext) : "");
  const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, 1 + tail.size());
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return output.parent_path() / ("." + stem + tail);
}

Result<void> check_output_path(const App& app, const RenderManifest& m) {
  if (auto muxer = output_muxer(m.output.path); !muxer) return fail(std::move(muxer.error()));
  const fs::path out(m.output.path);
  const auto type = platform::entry_type(out);
  if (type && *type == platform::EntryType::directory)
    return fail("export path is a folder: " + m.output.path);
  if (type && *type == platform::EntryType::other)
    return fail("export path is not a regular file: " + m.output.path);
  if (const auto id = platform::file_id(out); id && is_a_source(m, *id))
    return fail("export path is one of the export's own sources: " + m.output.path);
  // The folder the output goes into, as the system finds it: a link or ".." cannot hide it.
  if (const auto data = app.app_data_dir(); data && out.has_parent_path()) {
    if (const auto parent = platform::real_path(out.parent_path());
        parent && is_within((*parent / out.filename()).lexically_normal(), resolved(*data)))
      return fail("export path is inside the program's data folder: " + m.output.path);
  }
  return {};
}

}  // namespace vx::exporter
