#pragma once
// The file an export writes: which container its name asks for, the hidden name FFmpeg writes
// it under first, and what may stand at its path.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "export/manifest.hpp"
#include "lib/app.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

// The containers an export can be written in: each one file that holds H.264 and AAC. FFmpeg
// would choose others by the name too (image sequences, HLS, DASH), which write more files
// than the one the user named, under names nobody removes.
struct Container {
  std::string_view extension;  // lower case, without the dot
  std::string_view muxer;      // FFmpeg's "-f" name
};
inline constexpr Container kContainers[] = {
    {"mp4", "mp4"},     {"m4v", "mp4"},    {"mov", "mov"}, {"mkv", "matroska"},
    {"avi", "avi"},     {"ts", "mpegts"},  {"m2ts", "mpegts"}, {"mts", "mpegts"},
    {"flv", "flv"},     {"3gp", "3gp"},
};

// The muxer for the output's extension, the text after the last dot of its file name in any
// letter case (".MP4" and a file named ".mp4" both give mp4); any other name is refused with a
// text that lists the extensions.
Result<std::string_view> output_muxer(std::string_view output_path);

// ".{stem}.vx-XXXXXX.{extension}" beside the output: hidden, six unpredictable letters and
// digits, and the output's own extension last. The stem is shortened (never inside a UTF-8
// sequence) so that the name stays within the folder's `name_max` whenever the output's name
// does; in a folder that leaves no room for the extension, the extension goes too (the muxer
// is named to FFmpeg, never guessed from the name).
inline constexpr std::string_view kTempOutputMark = ".vx-";
inline constexpr std::size_t kTempOutputRandom = 6;
inline constexpr std::size_t kMaxNameBytes = 255;
std::filesystem::path temp_output_path(const std::filesystem::path& output,
                                       std::size_t name_max = kMaxNameBytes);

// Where an export is written, as checked: the output's folder held open, so that FFmpeg, the
// stall look, the clean-up and the final rename all reach the folder that was checked, and the
// names in it.
struct OutputTarget {
  platform::DirHandle folder;
  std::string name;                  // the output's file name
  std::filesystem::path temp_path;   // the hidden file beside the output, as the record names it
  std::string temp_name;             // its name in the folder
};

// The output's folder opened ("export file create failed: {}" when it cannot be), and the
// output's name measured against the folder's limit: "export file name is too long for its
// folder ({N} > {limit} bytes): {}" with the manifest's path.
Result<OutputTarget> open_output_target(const std::string& output_path);

// Refuses a folder that is the program's data folder or lies in it, as the system finds the
// folders above it now (by device and inode, and by what each mount on the way shows of its file
// system, so neither a link nor a bind mount of the folder or of one inside it can hide it):
// "export path is inside the program's data folder: {}".
Result<void> check_outside_data_folder(const App& app, const platform::DirHandle& folder,
                                       const std::string& output_path);

// What an export must never write over, checked before anything is written: a folder, device,
// FIFO or socket at the output path (a regular file there is replaced when the export succeeds,
// a link replaced, not written through); one of the export's own video, layer or audio
// sources, by the file itself (so "./", links and hard links count); anything inside the
// program's data folder; then the name against its folder's limit. In this order, after the
// extension (output_muxer); gives the target that every later step uses.
Result<OutputTarget> check_output_path(const App& app, const RenderManifest& m);

}  // namespace vx::exporter
