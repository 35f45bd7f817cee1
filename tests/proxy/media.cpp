/*
 * Builds the shared test media set once per build folder with the sidecar FFmpeg, and hands out
 * its paths. media() reads a stamp file in the media folder. When the stamp does not match kStamp,
 * make_all writes every file into a fresh sibling folder through run_ffmpeg, the stamp is written
 * after that, and the sibling folder is renamed into place. A function-local static caches the
 * paths, so later calls in the same process skip the disk. ffprobe_streams and sidecar serve tests
 * that inspect produced files.
 */
#include "media.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

namespace vx::test {

namespace {

namespace fs = std::filesystem;

// Changing what is made below? Change the stamp, so old build folders make it again.
constexpr std::string_view kStamp = "media v1";

fs::path media_dir() { return fs::path(VX_PROXY_MEDIA_DIR); }

// Only composes names and creates nothing, so the temporary folder and the final folder share one
// layout.
Media paths(const fs::path& dir) {
  return Media{dir / "av3.mkv",  dir / "audio.m4a", dir / "video.mp4",
               dir / "clip.mp4", dir / "long.mkv",  dir / "notmedia.txt"};
}

// The ASSERT macros return from this void helper only, so after a failed encode make_all still
// goes on to the next file while gtest records the failure.
void run_ffmpeg(const fs::path& out, std::vector<std::string> args) {
  auto cmd = platform::sidecar_command(VX_BINARY_DIR, "ffmpeg");
  ASSERT_TRUE(cmd) << cmd.error();
  cmd->add_args(std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y"});
  cmd->add_args(args);
  // The output path goes after every option, where FFmpeg expects it; "-y" lets it overwrite a
  // file left from an earlier run.
  cmd->add_arg(out.native());
  auto done = platform::run_child_to_completion(*cmd);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->code, 0) << done->stderr_text;
}

void make_all(const fs::path& dir) {
  const Media m = paths(dir);
  // clang-format off
  run_ffmpeg(m.av3, {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                     "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                     "-f", "lavfi", "-i", "sine=f=550:d=2,aformat=channel_layouts=stereo",
                     "-f", "lavfi", "-i", "sine=f=660:d=2,aformat=channel_layouts=5.1",
                     "-map", "0", "-map", "1", "-map", "2", "-map", "3",
                     "-c:v", "libx264", "-preset", "ultrafast",
                     "-c:a:0", "aac", "-c:a:1", "flac", "-c:a:2", "pcm_s16le",
                     "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "title=Commentary"});
  run_ffmpeg(m.audio, {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2",
                       "-c:a", "aac"});
  run_ffmpeg(m.video, {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  // libx264 keeps testsrc's 4:4:4 here, which the proxy must turn into 4:2:0.
  run_ffmpeg(m.clip, {"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25",
                      "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ac", "2",
                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  run_ffmpeg(m.longer, {"-f", "lavfi", "-i", "testsrc=duration=20:size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
                        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // clang-format on
  std::ofstream(m.not_media) << "This is not a media file.\n";
}

// A missing or unreadable stamp leaves s without the stamp text, so it counts as a mismatch and
// the set is made again.
bool stamped(const fs::path& dir) {
  std::ifstream in(dir / "stamp");
  std::string s;
  std::getline(in, s);
  return s == kStamp;
}

}  // namespace

const Media& media() {
  // Static local initialisation runs once even when several threads of one process call media() at
  // the same time.
  static const Media m = [] {
    const fs::path dir = media_dir();
    if (!stamped(dir)) {
      // Made aside and moved into place, so a reader never sees half a set.
      const fs::path tmp =
          dir.parent_path() / ("media.tmp-" + std::to_string(std::random_device{}()));
      fs::create_directories(tmp);
      make_all(tmp);
      std::ofstream(tmp / "stamp") << kStamp << "\n";
      std::error_code ec;
      fs::remove_all(dir, ec);
      fs::rename(tmp, dir, ec);
      if (ec) fs::remove_all(tmp, ec);  // another process made it first
    }
    // Returns the final folder's paths whichever process filled it.
    return paths(dir);
  }();
  return m;
}

fs::path sidecar() { return fs::path(VX_BINARY_DIR) / "ffmpeg"; }

// Any output of a run that starts is returned as it stands; only a failure to run gives the
// "ffprobe failed" text, which then shows up in the failing comparison.
std::string ffprobe_streams(const fs::path& file) {
  platform::CommandLine cmd{
      VX_FFPROBE,
      {"-v", "error", "-show_entries", "stream=codec_name,pix_fmt,width,height,channels", "-of",
       "default=noprint_wrappers=1", file.native()}};
  auto done = platform::run_child_to_completion(cmd);
  if (!done) return "ffprobe failed: " + done.error();
  return done->stdout_text;
}

// The CTest fixture step runs this test alone.
TEST(ProxyMedia, Made) {
  // Calling media() here makes the set during the fixture step, before the tests that depend on
  // it.
  const Media& m = media();
  for (const auto& p : {m.av3, m.audio, m.video, m.clip, m.longer, m.not_media})
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
}

}  // namespace vx::test
