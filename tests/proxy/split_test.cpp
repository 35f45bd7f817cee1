// split_audio through dispatch_command with the real FFmpeg.
#include "proxy/split.hpp"
#include "rig.hpp"
#include "support/processes.hpp"
#include "support/stuck.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Only index and label come back in the answers checked below; codec and channels are arbitrary
// text.
json::Value stream(std::uint32_t index, std::string label) {
  return {{"index", index}, {"codec", "x"}, {"channels", "y"}, {"label", label}};
}

// streams is taken as any JSON value, so Errors can pass a string or a short array through it.
json::Value split_args(std::string key, const fs::path& src, json::Value streams) {
  return {{"key", key}, {"path", src.native()}, {"streams", streams}};
}

TEST(SplitAudio, ChosenStreamsBecomeFlacTracksInTheirOrder) {
  Rig r;
  // The streams are requested as 2 then 0. The answer keeps that order, and the label "  eng " is
  // kept as given, spaces included.
  Answer a = r.call("split_audio", split_args("talk-77", media().av3,
                                              {stream(2, "Surround"), stream(0, "  eng ")}));
  ASSERT_TRUE(a.ok) << a.body;
  // Each track is named <key>-a<stream index>.flac inside the proxies folder.
  const fs::path a2 = r.proxies() / "talk-77-a2.flac", a0 = r.proxies() / "talk-77-a0.flac";
  EXPECT_EQ(a.body, json::dump(json::Out::array(
                        {json::Out{{"index", 2}, {"label", "Surround"}, {"path", a2.native()}},
                         json::Out{{"index", 0}, {"label", "  eng "}, {"path", a0.native()}}})));
  // Stream 2 of av3 is 5.1, so its track has 6 channels; stream 0 is mono, so 1.
  EXPECT_EQ(ffprobe_streams(a2), "codec_name=flac\nchannels=6\n");
  EXPECT_EQ(ffprobe_streams(a0), "codec_name=flac\nchannels=1\n");
  // proxy_files sorts the names, so a0 comes before a2 whatever order the tracks were written in.
  EXPECT_EQ(r.proxy_files(), (std::vector<std::string>{"talk-77-a0.flac", "talk-77-a2.flac"}));

  // A later proxy_remove of the key takes the tracks too.
  EXPECT_TRUE(r.ok("proxy_remove", {{"key", "talk-77"}}).is_null());
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
}

TEST(SplitAudio, NoStreamsNoWork) {
  Rig r;
  EXPECT_EQ(r.ok("split_audio", split_args("k", media().av3, json::Value::array())),
            json::Value::array());
  // An empty list answers [] without creating the proxies folder.
  EXPECT_FALSE(fs::exists(r.proxies()));
}

TEST(SplitAudio, AFailedSplitKeepsTheTracksAlreadyThere) {
  Rig r;
  // With an empty key the track is named media-a1.flac, as the next line shows.
  ASSERT_TRUE(r.call("split_audio", split_args("", media().av3, {stream(1, "a")})).ok);
  const fs::path good = r.proxies() / "media-a1.flac";
  const std::string before = slurp(good);
  ASSERT_FALSE(before.empty());
  // Stream 7 does not exist: the whole run fails.
  EXPECT_EQ(r.error("split_audio", split_args("", media().av3, {stream(1, "a"), stream(7, "b")})),
            "couldn't separate the audio tracks in this file");
  // The failed run removes nothing and leaves no a7 track, and the earlier a1 track keeps its
  // bytes.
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
  // Listing stream 0 twice still yields a single track file.
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"k-a0.flac"});
  EXPECT_EQ(ffprobe_streams(r.proxies() / "k-a0.flac"), "codec_name=flac\nchannels=1\n");
}

// A split's only sign of life is its tracks: one whose tracks have not grown for the period is
// ended as a failed split and leaves none; one that writes slowly but steadily is not ended.
TEST(SplitAudio, ASplitWhoseTracksStopGrowingIsEnded) {
  // For each argument of the form file:<name>.flac, appends the first positional argument to
  // <name>. Calling it as f x "$@" makes that argument "x".
  const std::string each_track = "for a; do case $a in file:*.flac) printf %s \"$1\" >> \"${a#file:}\";; esac; done";
  const struct {
    const char* name;
    std::string body;
    bool splits;
  } cases[] = {
      {"silent", "exec sleep 1000", false},
      {"tracks written once", "sleep 0.1; f() { " + each_track + "; }; f x \"$@\"; exec sleep 1000",
       false},
      {"slow but steady",
       "f() { " + each_track + "; }; i=1; while [ $i -le 8 ]; do f x \"$@\"; sleep 0.4; "
       "i=$((i+1)); done",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // The harness gets root/res as its resource folder, which holds only this case's script.
    write_stand_in(root / "res", c.body);
    Harness h(root.path(), root / "res");
    const auto proxies = root / "data" / "com.vexa.studio" / "proxies";
    // 1s is the period with no growth after which the split is ended.
    auto done = proxy::split_audio_tracks(h.app, "k", media().av3.native(),
                                          {{0, "", "", "a"}, {2, "", "", "b"}}, 1s);
    if (c.splits) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(names_in(proxies), (std::vector<std::string>{"k-a0.flac", "k-a2.flac"}));
      // The steady case runs its loop 8 times, appending one "x" per round, so each track ends up
      // as "xxxxxxxx".
      EXPECT_EQ(slurp(proxies / "k-a0.flac"), "xxxxxxxx");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "couldn't separate the audio tracks in this file");
      EXPECT_EQ(names_in(proxies), std::vector<std::string>{});
    }
    // One process ran per case. Whether the split was ended or finished, it is gone afterwards and
    // no child is left running.
    const auto pids = stand_in_pids(root / "res");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_EQ(platform::child_counts().running, 0u);
  }
}

// The real FFmpeg on a live playlist writes the sound of its one segment and then waits for the
// next for good.
TEST(SplitAudio, ASplitOfALivePlaylistEnds) {
  Rig r;
  const auto playlist = live_playlist(r.root / "live", VX_BINARY_DIR);
  ASSERT_FALSE(playlist.empty());
  // FFmpeg waits for a next segment that never comes, so the tracks stop growing and the 2s period
  // ends the split with no track kept.
  auto done = proxy::split_audio_tracks(r.h.app, "live", playlist.native(), {{0, "", "", "a"}}, 2s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "couldn't separate the audio tracks in this file");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
  EXPECT_EQ(platform::child_counts().running, 0u);
}

TEST(SplitAudio, Errors) {
  const Media& m = media();
  {
    Rig r;
    // A three-element array does not fit the four-field stream entry.
    EXPECT_EQ(
        r.error("split_audio", split_args("k", m.av3, {json::Value::array({0, "aac", "mono"})})),
        "invalid args `streams` for command `split_audio`: invalid length 3, expected struct "
        "AudioStreamInfo with 4 elements");
    EXPECT_EQ(r.error("split_audio", split_args("k", m.av3, "all")),
              "invalid args `streams` for command `split_audio`: invalid type: string \"all\", "
              "expected a sequence");
    // A one-byte file at the data path makes creating the proxies folder under it fail with
    // ENOTDIR.
    write_bytes(r.data(), 1);
    EXPECT_EQ(r.error("split_audio", split_args("k", m.av3, {stream(0, "a")})),
              "Not a directory (os error 20)");
  }
  {
    TempDir root;
    fs::create_directories(root / "empty");
    // The resource folder is empty, so the split has no program to start and fails with ENOENT.
    Harness h(root.path(), root / "empty");
    auto a = h.call("split_audio", Rig::as_sent(split_args("k", m.av3, {stream(0, "a")})));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "audio split failed: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vx::test
