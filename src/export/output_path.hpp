#pragma once
// The file an export writes: which container its name asks for, the hidden name FFmpeg writes
// it under first, and what may stand at its path.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "export/manifest.hpp"
#include "lib/app.hpp"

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
// sequence) so that the name stays within the system's limit whenever the output's name does.
inline constexpr std::string_view kTempOutputMark = ".vx-";
inline constexpr std::size_t kTempOutputRandom = 6;
inline constexpr std::size_t kMaxNameBytes = 255;
std::filesystem::path temp_output_path(const std::filesystem::path& output);

// What an export must never write over, checked before anything runs: a folder, device, FIFO or
// socket at the output path (a regular file there is replaced when the export succeeds, a link
// replaced, not written through); one of the export's own video, layer or audio sources, by the
// file itself (so "./", links and hard links count); anything inside the program's data folder.
Result<void> check_output_path(const App& app, const RenderManifest& m);

}  // namespace vx::exporter
