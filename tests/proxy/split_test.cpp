// split_audio through dispatch_command with the real FFmpeg.
#include "rig.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

json::Value stream(std::uint32_t index, std::string label) {
  return {{"index", index}, {"codec", "x"}, {"channels", "y"}, {"label", label}};
}

json::Value split_args(std::string key, const fs::path& src, json::Value streams) {
  return {{"key", key}, {"path", src.native()}, {"streams", streams}};
}

TEST(SplitAudio, ChosenStreamsBecomeFlacTracksInTheirOrder) {
  Rig r;
  Answer a = r.call("split_audio", split_args("talk-77", media().av3,
                                              {stream(2, "Surround"), stream(0, "  eng ")}));
  ASSERT_TRUE(a.ok) << a.body;
  const fs::path a2 = r.proxies() / "talk-77-a2.flac", a0 = r.proxies() / "talk-77-a0.flac";
  EXPECT_EQ(a.body, json::dump(json::Out::array(
                        {json::Out{{"index", 2}, {"label", "Surround"}, {"path", a2.native()}},
                         json::Out{{"index", 0}, {"label", "  eng "}, {"path", a0.native()}}})));
  EXPECT_EQ(ffprobe_streams(a2), "codec_name=flac\nchannels=6\n");
  EXPECT_EQ(ffprobe_streams(a0), "codec_name=flac\nchannels=1\n");
  EXPECT_EQ(r.proxy_files(), (std::vector<std::string>{"talk-77-a0.flac", "talk-77-a2.flac"}));

  // A later proxy_remove of the key takes the tracks too.
  EXPECT_TRUE(r.ok("proxy_remove", {{"key", "talk-77"}}).is_null());
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
}

TEST(SplitAudio, NoStreamsNoWork) {
  Rig r;
  EXPECT_EQ(r.ok("split_audio", split_args("k", media().av3, json::Value::array())),
            json::Value::array());
  EXPECT_FALSE(fs::exists(r.proxies()));
}

TEST(SplitAudio, AFailedSplitKeepsTheTracksAlreadyThere) {
  Rig r;
  ASSERT_TRUE(r.call("split_audio", split_args("", media().av3, {stream(1, "a")})).ok);
  const fs::path good = r.proxies() / "media-a1.flac";
  const std::string before = slurp(good);
  ASSERT_FALSE(before.empty());
  // Stream 7 does not exist: the whole run fails.
  EXPECT_EQ(r.error("split_audio", split_args("", media().av3, {stream(1, "a"), stream(7, "b")})),
            "couldn't separate the audio tracks in this file");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"media-a1.flac"});
  EXPECT_EQ(slurp(good), before);
  // So does a file that is not media.
  EXPECT_EQ(r.error("split_audio", split_args("", media().not_media, {stream(0, "a")})),
            "couldn't separate the audio tracks in this file");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"media-a1.flac"});
}

TEST(SplitAudio, OneStreamListedTwice) {
  Rig r;
  Answer a = r.call("split_audio", split_args("k", media().av3, {stream(0, "x"), stream(0, "y")}));
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"k-a0.flac"});
  EXPECT_EQ(ffprobe_streams(r.proxies() / "k-a0.flac"), "codec_name=flac\nchannels=1\n");
}

TEST(SplitAudio, Errors) {
  const Media& m = media();
  {
    Rig r;
    EXPECT_EQ(
        r.error("split_audio", split_args("k", m.av3, {json::Value::array({0, "aac", "mono"})})),
        "invalid args `streams` for command `split_audio`: invalid length 3, expected struct "
        "AudioStreamInfo with 4 elements");
    EXPECT_EQ(r.error("split_audio", split_args("k", m.av3, "all")),
              "invalid args `streams` for command `split_audio`: invalid type: string \"all\", "
              "expected a sequence");
    write_bytes(r.data(), 1);
    EXPECT_EQ(r.error("split_audio", split_args("k", m.av3, {stream(0, "a")})),
              "Not a directory (os error 20)");
  }
  {
    TempDir root;
    fs::create_directories(root / "empty");
    Harness h(root.path(), root / "empty");
    auto a = h.call("split_audio", Rig::as_sent(split_args("k", m.av3, {stream(0, "a")})));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "audio split failed: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vx::test
