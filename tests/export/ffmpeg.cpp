/*
 * Wraps FFmpeg and ffprobe for the export tests. Every call goes through run, which starts the
 * tool under timeout with a 120 s limit and puts stderr followed by stdout into ToolRun::err, so
 * callers parse tool output from err. run_ffmpeg adds quiet, non-interactive, overwrite flags, and
 * run_graph first writes the filter graph to a script file. The other helpers make inputs (lavfi
 * pictures, x264 clips, and a zero PNG built with zlib alone), read results back (frame-based
 * duration, stream fields, mean volume) and decode files to rgb24 Frames, which difference
 * compares sample by sample.
 */
#include "ffmpeg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sodium.h>
#include <zlib.h>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {

namespace fs = std::filesystem;

namespace {

// A child that could not be started gives code -1 and the launch error. One that ends without an
// exit code, such as one killed by a signal, also gives -1. Any other non-zero code, including the
// one timeout returns after stopping the tool, is passed through unchanged.
ToolRun run(const fs::path& program, std::vector<std::string> args) {
  platform::CommandLine cmd;
  cmd.program = "/usr/bin/timeout";
  cmd.args = {"120", program.native()};
  cmd.add_args(args);
  auto done = platform::run_child_to_completion(cmd);
  if (!done) return ToolRun{-1, done.error()};
  return ToolRun{done->code.value_or(-1), done->stderr_text + done->stdout_text};
}

}  // namespace

// The error_code overload means that a failed stat falls back to the system path instead of
// throwing.
fs::path ffmpeg_exe() {
  const fs::path beside = fs::path(VX_BINARY_DIR) / "ffmpeg";
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return "/usr/bin/ffmpeg";
}

ToolRun run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return run(ffmpeg_exe(), all);
}

ToolRun run_graph(const fs::path& dir, const std::vector<std::string>& inputs,
                  const std::string& graph, const std::string& label,
                  const std::vector<std::string>& output_args) {
  // Each call uses the same name in `dir`, so a later graph overwrites the earlier script.
  const fs::path script = dir / "graph.txt";
  std::ofstream(script, std::ios::binary) << graph;
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"-filter_complex_script", script.native(), "-map", label});
  args.insert(args.end(), output_args.begin(), output_args.end());
  return run_ffmpeg(args);
}

std::string picture_bytes(const std::string& lavfi, const std::string& ext) {
  const TempDir dir;
  const fs::path file = dir / ("picture" + ext);
  // "-update 1" writes the single frame to the fixed name rather than treating it as a numbered
  // pattern. The TempDir is removed on return, so the bytes are read first.
  const ToolRun r = run_ffmpeg({"-f", "lavfi", "-i", lavfi, "-frames:v", "1", "-update", "1",
                                "file:" + file.native()});
  if (r.code != 0) throw std::runtime_error("making a picture of " + lavfi + ": " + r.err);
  return slurp(file);
}

void make_clip(const fs::path& out, const std::string& lavfi, double seconds) {
  // std::to_string gives six decimals, so 6 becomes "6.000000".
  const ToolRun r = run_ffmpeg({"-f", "lavfi", "-t", std::to_string(seconds), "-i", lavfi,
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                "file:" + out.native()});
  if (r.code != 0) throw std::runtime_error("making " + out.native() + ": " + r.err);
}

// With default=nw=1, ffprobe prints lines such as "r_frame_rate=30000/1001". For example, 150
// frames at 30000/1001 gives 150*1001/30000 = 5.005 s. When the count or rate is missing, the
// function returns -1 and *frames is -1.
double probe_frames(const fs::path& file, int* frames) {
  ToolRun r = run("/usr/bin/ffprobe",
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames,r_frame_rate", "-of", "default=nw=1",
                   "file:" + file.native()});
  int n = -1;
  double num = 0, den = 1;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("nb_read_frames=", 0) == 0) n = std::stoi(line.substr(15));
    if (line.rfind("r_frame_rate=", 0) == 0) {
      const auto slash = line.find('/');
      num = std::stod(line.substr(13, slash - 13));
      den = std::stod(line.substr(slash + 1));
    }
  }
  if (frames) *frames = n;
  return n < 0 || num <= 0 ? -1 : n * den / num;
}

std::string probe_streams(const fs::path& file) {
  return run("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                  "stream=codec_name,pix_fmt,width,height", "-of",
                                  "default=nw=1", "file:" + file.native()})
      .err;
}

double mean_volume_db(const fs::path& file, double from_sec, double sec,
                      const std::string& filter) {
  const std::string af = filter.empty() ? "volumedetect" : filter + ",volumedetect";
  // Calls run directly, without "-loglevel error", so volumedetect's report at the default log
  // level still reaches err.
  const ToolRun r = run(ffmpeg_exe(), {"-hide_banner", "-nostdin", "-ss", std::to_string(from_sec),
                                       "-t", std::to_string(sec), "-i", "file:" + file.native(),
                                       "-vn", "-af", af, "-f", "null", "-"});
  const std::string key = "mean_volume: ";
  const auto at = r.err.find(key);
  // Gives NaN when FFmpeg fails or prints no report, as with a file that has no audio. Otherwise
  // stod reads the number at the start of the text, such as "-20.5 dB".
  if (r.code != 0 || at == std::string::npos) return std::nan("");
  return std::stod(r.err.substr(at + key.size()));
}

std::string zero_png(std::uint32_t w, std::uint32_t h, int depth) {
  const auto be32 = [](std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  const auto chunk = [&](std::string& png, std::string_view type, std::string_view data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    png += body;
    // The CRC covers the chunk type and data but not the length.
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Bit depth, colour type 6 (RGBA), then compression, filter and interlace methods all 0.
  ihdr += {static_cast<char>(depth), 6, 0, 0, 0};
  // Every row is its filter byte (none) and zeros, deflated as one stream.
  const std::string row(1 + static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(depth / 8), '\0');
  z_stream z{};
  deflateInit(&z, 1);
  std::string idat;
  std::string buf(1 << 16, '\0');
  // Runs h+1 passes: the extra pass feeds no input and calls Z_FINISH to flush the stream. The
  // inner loop repeats while deflate fills the whole buffer, because more output may still be
  // waiting.
  for (std::uint32_t y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

std::string base64(std::string_view bytes) {
  // The length counts "=" padding and a terminating NUL. For example, 4 bytes give 8 characters
  // plus the NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Frames decode_rgb(const fs::path& file, int w, int h) {
  // Writes the raw file beside `file`, scaled to w×h. If decoding fails, the result has empty rgb,
  // so count() is 0.
  const fs::path raw = file.native() + ".rgb";
  const ToolRun r = run_ffmpeg({"-i", "file:" + file.native(), "-f", "rawvideo", "-pix_fmt",
                                "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h),
                                "file:" + raw.native()});
  Frames f{w, h, {}};
  if (r.code != 0) return f;
  std::ifstream in(raw, std::ios::binary);
  f.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return f;
}

}  // namespace vx::test

namespace vx::test {

Difference difference(const Frames& a, const Frames& b) {
  // Mismatched or empty inputs count as fully different.
  if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {255, 255};
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    // Widening to int first keeps the subtraction from wrapping: 10 against 250 gives 240. The
    // mean is taken over every byte of every frame.
    const int v = std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    sum += v;
    d.max = std::max(d.max, v);
  }
  d.mean = sum / static_cast<double>(a.rgb.size());
  return d;
}

}  // namespace vx::test
