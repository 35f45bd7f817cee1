// probe_media through dispatch_command, on media made by the real FFmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rig.hpp"
#include "support/lanes.hpp"

namespace vx::test {
namespace {

TEST(ProbeMedia, WhatTheFilesHold) {
  const Media& m = media();
  Rig r;
  struct Case {
    std::string path;
    std::string want;  // durationSec is checked apart
    std::optional<double> duration;
  };
  const std::string av3_audio =
      R"js([{"index":0,"codec":"aac (LC)","channels":"mono","label":"eng"},)js"
      R"js({"index":1,"codec":"flac","channels":"stereo","label":"Commentary"},)js"
      R"js({"index":2,"codec":"pcm_s16le","channels":"5.1","label":"Track 3"}])js";
  const Case cases[] = {
      {m.av3.native(), R"js({"hasVideo":true,"audio":)js" + av3_audio + "}", 2.0},
      {m.audio.native(),
       R"js({"hasVideo":false,"audio":[{"index":0,"codec":"aac (LC) (mp4a / 0x6134706D)",)js"
       R"js("channels":"stereo","label":"und"}]})js",
       2.0},
      {m.video.native(), R"js({"hasVideo":true,"audio":[]})js", 2.0},
      {m.not_media.native(), R"js({"hasVideo":false,"audio":[]})js", std::nullopt},
      {(r.root / "missing.mkv").native(), R"js({"hasVideo":false,"audio":[]})js", std::nullopt},
      // Page paths are files only: no protocol is opened, no option is read.
      {"concat:" + m.av3.native() + "|" + m.av3.native(), R"js({"hasVideo":false,"audio":[]})js",
       std::nullopt},
      {"-version", R"js({"hasVideo":false,"audio":[]})js", std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value got = r.ok("probe_media", {{"path", c.path}});
    ASSERT_TRUE(got.is_object()) << c.path;
    if (c.duration) {
      ASSERT_TRUE(got["durationSec"].is_number()) << c.path << ": " << got.dump();
      EXPECT_NEAR(got["durationSec"].get<double>(), *c.duration, 0.05) << c.path;
    } else {
      EXPECT_TRUE(got["durationSec"].is_null()) << c.path << ": " << got.dump();
    }
    got.erase("durationSec");
    EXPECT_EQ(got, *json::parse(c.want)) << c.path;
  }
}

TEST(ProbeMedia, KeysInOrderAndArgumentErrors) {
  Rig r;
  Answer a = r.call("probe_media", {{"path", media().video.native()}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_TRUE(a.body.starts_with(R"js({"durationSec":2.0,"hasVideo":true,"audio":[]})js"))
      << a.body;
  EXPECT_EQ(r.error("probe_media", json::Value::object()),
            "invalid args `path` for command `probe_media`: command probe_media missing required "
            "key path");
  EXPECT_EQ(r.error("probe_media", {{"path", 5}}),
            "invalid args `path` for command `probe_media`: invalid type: integer `5`, expected a "
            "string");
}

TEST(ProbeMedia, WithoutTheSidecar) {
  TempDir root;
  std::filesystem::create_directories(root / "empty");
  Harness h(root.path(), root / "empty");
  auto a = h.call("probe_media", {{"path", media().video.native()}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->body, "probe failed: No such file or directory (os error 2)");
}

// A playlist whose one segment is a FIFO: FFmpeg waits in the segment's open until a writer
// comes, so its probe stays unanswered for as long as the test keeps the FIFO unopened.
struct StuckPlaylist {
  explicit StuckPlaylist(const std::filesystem::path& dir)
      : playlist(dir / "p.m3u8"), segment(dir / "seg.ts") {
    std::filesystem::create_directories(dir);
    EXPECT_EQ(::mkfifo(segment.c_str(), 0600), 0) << std::strerror(errno);
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg.ts\n"
                               "#EXT-X-ENDLIST\n";
  }
  // Opens the FIFO for writing once FFmpeg has it open for reading: FFmpeg then reads it, and
  // reads its end when the descriptor is closed.
  int reached_by_ffmpeg() const {
    int fd = -1;
    EXPECT_TRUE(eventually([&] {
      fd = ::open(segment.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    })) << "FFmpeg never opened the segment";
    return fd;
  }
  std::filesystem::path playlist, segment;
};

// Writes of documents and proxies change the data folder only: a probe of a file elsewhere,
// stuck on its segment, keeps none of them waiting, nor a path read behind them.
TEST(ProbeMedia, AProbeOutsideTheDataFolderHoldsNoWriteBehindIt) {
  Rig r;
  LanedCalls calls(r.h);
  const StuckPlaylist stuck(r.root / "media");
  PendingReply probe = calls.send("probe_media", {{"path", stuck.playlist.native()}});
  PendingReply write = calls.send("library_write", {{"key", "behind"}, {"json", "1"}});
  PendingReply read = calls.send(
      "paths_exist", {{"paths", json::Value::array({(r.data() / "projects" / "behind.json").native()})}});
  const auto written = write.wait();
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->ok) << written->body;
  const auto seen = read.wait();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, "[true]");
  EXPECT_FALSE(probe.done()) << "the write waited for the probe";
  ::close(stuck.reached_by_ffmpeg());
  const auto probed = probe.wait();
  ASSERT_TRUE(probed);
  EXPECT_TRUE(probed->ok) << probed->body;
}

// A probe of a file in the proxy folder, by its path or through a link from elsewhere, keeps a
// clear of the folder sent behind it waiting until it has answered.
TEST(ProbeMedia, AProbeInTheProxyFolderHoldsTheClearBehindItUntilItAnswers) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "by its path");
    Rig r;
    LanedCalls calls(r.h);
    const StuckPlaylist stuck(r.proxies());
    std::filesystem::path path = stuck.playlist;
    if (linked) {
      path = r.root / "elsewhere.m3u8";
      std::filesystem::create_symlink(stuck.playlist, path);
    }
    const auto listed = std::filesystem::file_size(stuck.playlist);
    PendingReply probe = calls.send("probe_media", {{"path", path.native()}});
    PendingReply clear = calls.send("proxy_clear_all", json::Value::object());
    const int fd = stuck.reached_by_ffmpeg();
    // FFmpeg is reading the segment: the probe has not answered.
    EXPECT_FALSE(clear.done()) << "the clear ran while the probe read the folder";
    ::close(fd);
    const auto probed = probe.wait();
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed->ok) << probed->body;
    const auto cleared = clear.wait();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->body, std::to_string(listed));
    EXPECT_FALSE(std::filesystem::exists(stuck.playlist));
  }
}

}  // namespace
}  // namespace vx::test
