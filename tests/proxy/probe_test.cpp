// probe_media through dispatch_command, on media made by the real FFmpeg.
#include "rig.hpp"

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

}  // namespace
}  // namespace vx::test
