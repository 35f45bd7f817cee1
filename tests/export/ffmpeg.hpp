#pragma once
// The real FFmpeg for the export tests: graphs run on lavfi sources and small files made here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vx::test {

struct ToolRun {
  int code = -1;  // exit code; -1 when it could not run or was stopped
  std::string err;
};

// The sidecar beside the build's programs, else Debian's.
std::filesystem::path ffmpeg_exe();

// Runs FFmpeg with "-hide_banner -loglevel error -nostdin -y" and `args`, bounded in time so
// a graph that stalls fails instead of hanging the suite.
ToolRun run_ffmpeg(const std::vector<std::string>& args);

// Runs `graph` (written to a script file in `dir`) over `inputs` and writes the stream
// `label` to `out` with `output_args` (default: discard).
ToolRun run_graph(const std::filesystem::path& dir, const std::vector<std::string>& inputs,
                  const std::string& graph, const std::string& label,
                  const std::vector<std::string>& output_args = {"-f", "null", "-"});

// A solid-colour (or any lavfi) clip file of `seconds` at WxH and fps.
void make_clip(const std::filesystem::path& out, const std::string& lavfi, double seconds);

// One still picture of `lavfi` made by FFmpeg, its format chosen by `ext` (".png", ".gif",
// ".jpg"), as bytes.
std::string picture_bytes(const std::string& lavfi, const std::string& ext = ".png");

// ffprobe's duration of the file's first video stream, from its frame count and rate.
double probe_frames(const std::filesystem::path& file, int* frames = nullptr);

// ffprobe's "codec_name=", "pix_fmt=", "width=", "height=" lines, one block per stream.
std::string probe_streams(const std::filesystem::path& file);

// The mean volume of the file's audio in dB, from FFmpeg's volumedetect after `filter` (none
// when empty); NaN without audio.
double mean_volume_db(const std::filesystem::path& file, double from_sec = 0, double sec = 1e9,
                      const std::string& filter = "");

// An RGBA PNG of zeros (fully transparent black), `depth` 8 or 16 bits a channel, written
// without FFmpeg: a picture of any size in well under a second.
std::string zero_png(std::uint32_t w, std::uint32_t h, int depth = 8);

// Standard base64 with its closing "=", as the page sends pictures.
std::string base64(std::string_view bytes);

// Every frame of `file` as rgb24, `w`×`h`.
struct Frames {
  int w = 0;
  int h = 0;
  std::vector<std::uint8_t> rgb;
  std::size_t count() const { return rgb.size() / (static_cast<std::size_t>(w) * h * 3); }
  // The pixel (x, y) of frame n: r, g, b.
  const std::uint8_t* at(std::size_t n, int x, int y) const {
    return rgb.data() + ((n * h + y) * w + x) * 3;
  }
};
Frames decode_rgb(const std::filesystem::path& file, int w, int h);

}  // namespace vx::test

namespace vx::test {

// How far two renders of the same frames lie apart, per sample (0..255): the mean and the
// largest absolute difference. Frames missing from either count as fully different.
struct Difference {
  double mean = 0;
  int max = 0;
};
Difference difference(const Frames& a, const Frames& b);

}  // namespace vx::test
