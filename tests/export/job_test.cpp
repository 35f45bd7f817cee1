// The export job's checks, report readers, path choice and argument lists, without running
// FFmpeg.
#include "export/job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "build_settings.hpp"
#include "export/clip_chain.hpp"
#include "export/timeline.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Only the source, start, length and label are set. Every other field keeps its default, so each
// test changes only what it checks.
RenderSegment seg(std::string path, double at, double dur, std::string label = "") {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = at;
  s.durSec = dur;
  s.label = std::move(label);
  return s;
}

AudioSource audio(std::string path, double gain, double dur, std::string label = "") {
  AudioSource a;
  a.sourcePath = std::move(path);
  a.gain = gain;
  a.durSec = dur;
  a.label = std::move(label);
  return a;
}

// The default output is even in both sizes, has a frame rate and an absolute path, and version 1
// passes the version check. A bare manifest of this kind passes every check that
// RefuseInTheirOrder tries.
RenderManifest manifest(std::vector<RenderSegment> video, double duration,
                        RenderOutputSpec out = {"/exports/out.mp4", 64, 36, 10}) {
  RenderManifest m;
  m.version = 1;
  m.output = std::move(out);
  m.durationSec = duration;
  m.video = std::move(video);
  return m;
}

// "-c:v" … "-pix_fmt" "yuv420p" as the build's encoder wants it.
Args h264() {
  // Only libx264 gets a preset. Other encoders go straight on to the pixel format.
  Args a = {"-c:v", std::string(build::h264_encoder)};
  if (build::h264_encoder == "libx264") a.insert(a.end(), {"-preset", "veryfast"});
  a.insert(a.end(), {"-pix_fmt", "yuv420p"});
  return a;
}

// The encoder's threads: libx264's own choice of one and a half per core, but at most 12.
Args encoder_threads() {
  // hardware_concurrency may report 0, so at least one core is assumed. Four cores give 6 threads
  // and eight give 12; a single core gives 1 because 3 / 2 truncates.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return {"-threads", std::to_string(std::min(12u, std::max(1u, cores * 3 / 2)))};
}

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The argument list, with a work folder of its own that is gone afterwards.
Result<Args> arguments(const RenderManifest& m, const Preparation& p = {}) {
  // Each call gets a fresh folder, so tests that ask only for arguments leave nothing behind.
  ExportWorkFolder work;
  return export_arguments(m, p, work);
}

const Args kLead = {"-y", "-hide_banner", "-loglevel", "error"};
// The graph runs on one thread.
const Args kGraphThreads = {"-filter_complex_threads", "1"};
// Progress goes to standard output as key=value lines, and faststart places the index at the front
// of the mp4.
const Args kTail = {"-progress", "pipe:1", "-nostats", "-movflags", "+faststart", "-f", "mp4"};

class ExportChecks : public ::testing::Test {
 protected:
  // The clip and the music exist as plain files, while folder.mp4 is a directory, which the checks
  // must treat as a missing source.
  void SetUp() override {
    std::ofstream(dir / "clip.mp4") << "x";
    std::ofstream(dir / "music.m4a") << "x";
    fs::create_directory(dir / "folder.mp4");
  }
  std::string file(const char* name) const { return (dir / name).native(); }
  test::TempDir dir;
};

// Each row makes one change to a good manifest. Where a row breaks two things, the expected
// message shows which check runs first: version, then geometry, then even sizes, then having
// video, then the video sources, then the output path, then the audio sources.
TEST_F(ExportChecks, RefuseInTheirOrder) {
  const std::string clip = file("clip.mp4"), music = file("music.m4a");
  const std::string gone = file("gone.mp4"), folder = file("folder.mp4");
  RenderManifest ok = manifest({seg(clip, 0, 2)}, 2);
  ok.audio = {audio(music, 1, 2)};
  // A missing layer source still lets the good manifest pass, which shows that layers fall outside
  // these checks.
  ok.videoLayers = {seg(gone, 0, 1)};  // layers are not checked here

  const struct {
    const char* name;
    std::function<void(RenderManifest&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"a good manifest", [](RenderManifest&) {}, ""},
      {"version before geometry and video",
       [](RenderManifest& m) { m.version = 2, m.output.width = 0, m.video.clear(); },
       "unsupported manifest version 2"},
      {"geometry before video", [](RenderManifest& m) { m.output.width = 0, m.video.clear(); },
       "invalid output geometry"},
      {"zero height", [](RenderManifest& m) { m.output.height = 0; }, "invalid output geometry"},
      {"zero fps", [](RenderManifest& m) { m.output.fps = 0; }, "invalid output geometry"},
      {"odd sizes", [](RenderManifest& m) { m.output.width = 321, m.output.height = 181; },
       "output width and height must be even: 321x181"},
      {"odd height only", [](RenderManifest& m) { m.output.height = 37; },
       "output width and height must be even: 64x37"},
      {"odd size before the video", [](RenderManifest& m) { m.output.width = 65, m.video.clear(); },
       "output width and height must be even: 65x36"},
      {"no video", [](RenderManifest& m) { m.video.clear(); }, "manifest has no video segments"},
      {"a missing video source named by its label",
       [&](RenderManifest& m) { m.video.push_back(seg(gone, 2, 1, "Intro")); },
       "source file for \"Intro\" is missing: " + gone},
      {"a folder counts as missing, named by its path",
       [&](RenderManifest& m) { m.video.push_back(seg(folder, 2, 1)); },
       "source file for \"" + folder + "\" is missing: " + folder},
      {"video sources before the output path",
       [&](RenderManifest& m) { m.video[0].sourcePath = gone, m.output.path = "out.mp4"; },
       "source file for \"" + gone + "\" is missing: " + gone},
      {"a relative output path", [](RenderManifest& m) { m.output.path = "exports/out.mp4"; },
       "export path must be absolute: exports/out.mp4"},
      {"an empty output path", [](RenderManifest& m) { m.output.path = ""; },
       "export path must be absolute: "},
      {"the output path before audio sources",
       [&](RenderManifest& m) { m.output.path = "out.mp4", m.audio[0].sourcePath = gone; },
       "export path must be absolute: out.mp4"},
      {"a missing audio source named by its label",
       [&](RenderManifest& m) { m.audio.push_back(audio(gone, 0.5, 1, "Music")); },
       "audio source for \"Music\" is missing: " + gone},
      {"a missing audio source named by its path",
       [&](RenderManifest& m) { m.audio.push_back(audio(gone, 0.5, 1)); },
       "audio source for \"" + gone + "\" is missing: " + gone},
      {"a silent source is not checked",
       [&](RenderManifest& m) { m.audio.push_back(audio(gone, 0, 1)); }, ""},
      {"a source without length is not checked",
       [&](RenderManifest& m) { m.audio.push_back(audio(gone, 1, -1)); }, ""},
  };
  for (const auto& c : cases) {
    // A copy per row, so one row's change never leaks into the next.
    RenderManifest m = ok;
    c.change(m);
    auto r = check_manifest(m);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("passed") : r.error(), c.error) << c.name;
  }
}

// A source is used only when its gain and length are above zero and the presence map marks its
// exact path as having audio. A path that is not in the map, even one that differs only in case,
// counts as having none.
TEST(ExportAudio, OnlySourcesWithGainLengthAndAStreamAreUsed) {
  const AudioPresence presence = {{"/a.m4a", true}, {"/silent.mp4", false}};
  EXPECT_TRUE(is_usable_audio_source(audio("/a.m4a", 0.1, 1), presence));
  EXPECT_FALSE(is_usable_audio_source(audio("/a.m4a", 0, 1), presence));
  EXPECT_FALSE(is_usable_audio_source(audio("/a.m4a", 1, 0), presence));
  EXPECT_FALSE(is_usable_audio_source(audio("/silent.mp4", 1, 1), presence));
  EXPECT_FALSE(is_usable_audio_source(audio("/A.m4a", 1, 1), presence));  // exact path text
}

// "Audio:" counts only on a line that starts, after its spaces, with "Stream #", so a metadata
// title that mentions it is ignored. A subtitle filter must be named "subtitles" or "ass" in the
// name column of a listing line; "assx", or the word in a description, does not count.
TEST(ExportReports, StreamLinesAndFilterNames) {
  EXPECT_TRUE(report_has_audio(
      "Input #0, mov, from 'a.mp4':\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp\n"));
  EXPECT_FALSE(report_has_audio(
      "Input #0, matroska, from 'v.mkv':\n"
      "  Metadata:\n"
      "    title           : Director: Audio: commentary\n"
      "  Stream #0:0: Video: h264, yuv420p, 320x240\n"));
  EXPECT_FALSE(report_has_audio("x Stream #0:0: Audio: aac\n"));  // not a stream line
  EXPECT_FALSE(report_has_audio(""));

  EXPECT_TRUE(listing_has_subtitles(" ... subtitles         V->V       Render text subtitles\n"));
  EXPECT_TRUE(listing_has_subtitles(" ... ass               V->V       Render ASS subtitles\n"));
  EXPECT_FALSE(listing_has_subtitles(" ... assx  V->V\n ... drawtext V->V subtitles\n"));
  EXPECT_FALSE(listing_has_subtitles("subtitles\n"));
}

// The rate is width × height × fps / 10000, rounded down, with 4000 as the floor. For example,
// 1920 × 1080 × 30 = 62,208,000, which gives 6220; 1280 × 720 × 30 gives 2764, which is raised to
// 4000. A product too large for 64 bits returns UINT64_MAX.
TEST(ExportBitrate, ScalesWithThePictureAndNeverDropsBelow4000k) {
  EXPECT_EQ(video_kbps({"", 1920, 1080, 30}), 6220u);
  EXPECT_EQ(video_kbps({"", 1280, 720, 30}), 4000u);
  EXPECT_EQ(video_kbps({"", 3840, 2160, 60}), 49766u);
  EXPECT_EQ(video_kbps({"", 100000, 100000, 1000}), 1000000000u);
  EXPECT_EQ(video_kbps({"", 4294967294, 4294967294, 4294967295}), UINT64_MAX);  // saturates
}

// A whole 2×2 PNG in base64, as the page sends an overlay picture.
const std::string kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAACXBIWXMAAAABAAAAAQBPJcTWAAAADklEQVR4nGMQEGAQEAAAAMYAQd2i2OoAAAAASUVORK5CYII=";

// Whether the arguments describe the video with "-vf" (the fast path).
bool fast(const RenderManifest& m, const Preparation& p = {}) {
  // A failed argument list fails the test and is reported as not fast.
  auto args = arguments(m, p);
  EXPECT_TRUE(args) << args.error();
  return args && std::find(args->begin(), args->end(), "-vf") != args->end();
}

TEST(ExportPaths, TheFastPathNeedsOnePlainClipCoveringTheTimeline) {
  // A clip that starts 0.01 s late and ends 0.03 s early still counts as covering the 10 s
  // timeline. Each row below moves just past such a margin or adds something only the graph path
  // can draw.
  const RenderManifest base = manifest({seg("/c.mp4", 0.01, 9.96)}, 10);
  EXPECT_TRUE(fast(base));
  const AudioSource music = audio("/m.m4a", 1, 10);

  const struct {
    const char* name;
    std::function<void(RenderManifest&)> change;
  } concat_cases[] = {
      {"a later start", [](RenderManifest& m) { m.video[0].atSec = 0.011; }},
      {"an earlier start", [](RenderManifest& m) { m.video[0].atSec = -0.011; }},
      {"a shorter clip", [](RenderManifest& m) { m.video[0].durSec = 9.94; }},
      {"a longer clip", [](RenderManifest& m) { m.video[0].durSec = 10.06; }},
      {"a picture", [](RenderManifest& m) { m.video[0].isImage = true; }},
      {"a clip that needs its own chain", [](RenderManifest& m) { m.video[0].speed = 2; }},
      {"a colour look", [](RenderManifest& m) { m.video[0].colorLook = "warm"; }},
      {"two clips", [](RenderManifest& m) { m.video.push_back(seg("/d.mp4", 10, 1)); }},
      {"a layer", [](RenderManifest& m) { m.videoLayers.push_back(seg("/l.mp4", 0, 1)); }},
      {"an overlay element",
       [](RenderManifest& m) { m.overlayElements.emplace_back().png = kTinyPng; }},
  };
  for (const auto& c : concat_cases) {
    RenderManifest m = base;
    c.change(m);
    EXPECT_FALSE(fast(m)) << c.name;
  }
  // Usable audio also rules out the fast path.
  Preparation with_music;
  with_music.usable = {music};
  EXPECT_FALSE(fast(base, with_music)) << "usable audio";
}

TEST(ExportArguments, FastPathPinned) {
  // At 1920x1080 and 30 fps the rate comes to 6220k. The in-point becomes "-ss" ahead of the
  // input, and "0:a:0?" maps the clip's first audio only if the clip has one.
  RenderManifest m = manifest({seg("/media/clip.mp4", 0, 5)}, 5, {"/v/out.mp4", 1920, 1080, 30});
  m.video[0].srcInSec = 2;
  const std::string chain = base_scale_chain(Frame{1920, 1080, 30});
  const Args video = {"-ss", "2.000", "-i", "file:/media/clip.mp4", "-t", "5.000",
                      "-map", "0:v:0", "-map", "0:a:0?", "-vf"};
  const Args rest =
      concat({h264(), encoder_threads(), {"-b:v", "6220k", "-c:a", "aac", "-b:a", "192k"}, kTail});

  EXPECT_EQ(arguments(m, {}), concat({kLead, video, {chain}, rest}));

  Preparation post;
  post.post_chain = "drawtext=textfile=t.txt,subtitles=filename=c.ass";
  // A post chain follows the scale chain after a comma, inside the same -vf value.
  EXPECT_EQ(arguments(m, post), concat({kLead, video, {chain + "," + post.post_chain}, rest}));

  m.video[0].srcInSec = -1;  // negative in-points and lengths are written as 0
  m.video[0].durSec = 5.04;
  auto args = arguments(m, {});
  ASSERT_TRUE(args);
  // Position 5 is the -ss value and position 9 the -t value, after the four lead arguments: -1 is
  // written as "0.000", and 5.04 keeps its extra length as "5.040".
  EXPECT_EQ((*args)[5], "0.000");
  EXPECT_EQ((*args)[9], "5.040");
}

TEST(ExportArguments, ConcatPathWithoutAudioMapsTheSequenceAlone) {
  const RenderManifest m = manifest({seg("/a.mp4", 0, 2), seg("/b.mp4", 2, 3)}, 5);
  Args inputs;
  InputList list(inputs);
  // The expected graph and inputs come from the same builders the job uses, so this test pins how
  // the arguments are put together and not the graph text.
  const std::string graph = build_concat_sequence(list, *plan_timeline(m), Frame{64, 36, 10});
  const Args rest = concat({h264(), encoder_threads(), {"-b:v", "4000k"}, kTail});

  // Without audio, only the joined video "[vseq]" is mapped, and -an keeps any stream of the clips
  // out of the output.
  EXPECT_EQ(arguments(m, {}), concat({kLead, inputs, kGraphThreads,
                                      {"-filter_complex", graph, "-map", "[vseq]", "-an"}, rest}));

  Preparation post;
  post.post_chain = "drawtext=textfile=t.txt";
  // The post chain becomes a chain of its own from "[vseq]" to "[vout]", and "[vout]" is the
  // stream mapped instead.
  EXPECT_EQ(arguments(m, post),
            concat({kLead, inputs, kGraphThreads,
                    {"-filter_complex", graph + ";[vseq]drawtext=textfile=t.txt[vout]", "-map",
                     "[vout]", "-an"},
                    rest}));
}

TEST(ExportArguments, CrossfadePathSortsTheClipsByStart) {
  RenderManifest m = manifest({seg("/b.mp4", 2, 2), seg("/a.mp4", 0, 2.5)}, 4);
  m.video[1].xfadeToNext = XfadeSpec{"wipeleft", 0.5};
  // The clips sorted by start: a.mp4 at 0 s, then b.mp4 at 2 s, with the 0.5 s crossfade
  // overlapping a's 2.5 s.
  std::vector<const RenderSegment*> sorted = {&m.video[1], &m.video[0]};
  Args inputs;
  InputList list(inputs);
  const std::string graph = *build_xfade_sequence(list, sorted, Frame{64, 36, 10}, 4);

  auto args = arguments(m, {});
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, concat({kLead, inputs, kGraphThreads,
                           {"-filter_complex", graph, "-map", "[vseq]", "-an"}, h264(),
                           encoder_threads(), {"-b:v", "4000k"}, kTail}));
  // The clip listed second in the manifest is the first read, because it starts earlier.
  EXPECT_EQ((*args)[11], "file:/a.mp4");
}

TEST(ExportArguments, SequenceErrorsEndTheJob) {
  RenderManifest m = manifest({seg("/a.mp4", 0, 2), seg("/b.mp4", 2, 0, "B")}, 4);
  // A zero-length clip ends the job with its label in the message, on the plain join and, once a
  // crossfade is set, on the crossfade path too.
  EXPECT_EQ(arguments(m, {}).error(), "clip \"B\" has no duration");
  m.video[0].xfadeToNext = XfadeSpec{"fade", 1};
  EXPECT_EQ(arguments(m, {}).error(), "clip \"B\" has no duration");
}

TEST(ExportArguments, ALongGraphGoesThroughAScriptFile) {
  test::TempDir dir;
  ExportWorkFolder work(dir.path());
  Preparation p;
  std::string post = "null";
  while (post.size() <= kMaxInlineGraph) post += ",null";
  p.post_chain = post;

  const RenderManifest one = manifest({seg("/c.mp4", 0, 2)}, 2);
  auto args = export_arguments(one, p, work);
  ASSERT_TRUE(args) << args.error();
  ASSERT_TRUE(work.path());
  const std::string script = (*work.path() / "graph.txt").native();
  auto at = std::find(args->begin(), args->end(), "-filter_script:v");
  ASSERT_NE(at, args->end());
  // A one-clip graph goes through -filter_script:v. The script in the work folder is named
  // graph.txt and passed with the "file:" prefix.
  EXPECT_EQ(*(at + 1), "file:" + script);
  EXPECT_EQ(test::slurp(script), base_scale_chain(Frame{64, 36, 10}) + "," + post);

  const RenderManifest two = manifest({seg("/a.mp4", 0, 1), seg("/b.mp4", 1, 1)}, 2);
  args = export_arguments(two, p, work);
  ASSERT_TRUE(args) << args.error();
  at = std::find(args->begin(), args->end(), "-filter_complex_script");
  ASSERT_NE(at, args->end());
  // The same work folder reuses the same script name, overwriting it for the two-clip graph, which
  // goes through -filter_complex_script instead.
  EXPECT_EQ(*(at + 1), "file:" + script);
  EXPECT_TRUE(test::slurp(script).ends_with(";[vseq]" + post + "[vout]"));
  EXPECT_EQ(std::find(args->begin(), args->end(), "-filter_complex"), args->end());

  // A graph just at the limit stays inline.
  p.post_chain = std::string(kMaxInlineGraph - base_scale_chain(Frame{64, 36, 10}).size() - 1, 'n');
  args = arguments(one, p);
  ASSERT_TRUE(args);
  EXPECT_NE(std::find(args->begin(), args->end(), "-vf"), args->end());

  std::ofstream(dir / "file") << "x";
  // The work folder points at a plain file, so writing graph.txt inside it fails, and the job's
  // message carries the system's error text and number.
  ExportWorkFolder nowhere(dir / "file");
  p.post_chain = post;
  EXPECT_EQ(export_arguments(one, p, nowhere).error(),
            "filter script write failed: Not a directory (os error 20)");
}

}  // namespace
}  // namespace vx::exporter
