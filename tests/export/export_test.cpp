// export_render and cancel_export through dispatch_command, rendered by the real FFmpeg from
// media made here with its lavfi sources.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "export/audio_probe.hpp"
#include "export/commands.hpp"
#include "export/in_flight.hpp"
#include "export/job.hpp"
#include "export/picture_fit.hpp"
#include "export/picture_input.hpp"
#include "export/run.hpp"
#include "export/timeline.hpp"
#include "ffmpeg.hpp"
#include "support/dispatch.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/stuck.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clip of `seconds` from a lavfi picture, with a 440 Hz tone when `tone`.
fs::path make_av(const fs::path& out, const std::string& picture, double seconds, bool tone) {
  std::vector<std::string> args = {"-f", "lavfi", "-t", std::to_string(seconds), "-i", picture};
  if (tone) args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(seconds), "-i",
                                     "sine=frequency=440:sample_rate=48000", "-c:a", "aac"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "file:" + out.native()});
  const ToolRun r = run_ffmpeg(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return out;
}

// A manifest whose audio sources are these files, each a second long at full gain: what the
// export's audio probes look at.
exporter::RenderManifest audio_only(std::initializer_list<fs::path> files) {
  exporter::RenderManifest m;
  for (const fs::path& p : files) {
    exporter::AudioSource a;
    a.sourcePath = p.native();
    a.durSec = 1;
    a.gain = 1;
    m.audio.push_back(a);
  }
  return m;
}

// A one-second manifest of one clip, `src`, into `out` at w × h and 10 fps.
exporter::RenderManifest one_clip(const fs::path& src, const fs::path& out, std::uint32_t w,
                                  std::uint32_t h) {
  exporter::RenderManifest m;
  m.version = 1;
  m.output = {out.native(), w, h, 10};
  m.durationSec = 1;
  exporter::RenderSegment s;
  s.sourcePath = src.native();
  s.durSec = 1;
  m.video = {s};
  return m;
}

// A caption that covers the middle of the picture with an opaque white box for its first second.
const std::string kCaptions =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 90\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,0,0,0,0,100,100,0,"
    "0,3,12,0,5,0,0,0,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,HH\n";

// A text overlay over the first second, whose text file goes into the work folder.
const json::Value kText = {{"text", "HH"}, {"atSec", 0},           {"durSec", 1},
                           {"yFrac", 0.5},  {"color", "#ffffff"}, {"sizePct", 20}};

struct Rgb {
  int r, g, b;
};
Rgb pixel(const Frames& f, std::size_t n, int x, int y) {
  if (n >= f.count()) return {-1, -1, -1};
  const std::uint8_t* p = f.at(n, x, y);
  return {p[0], p[1], p[2]};
}
bool is_white(Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool is_red(Rgb p) { return p.r > 180 && p.g < 70 && p.b < 70; }
bool is_blue(Rgb p) { return p.b > 180 && p.r < 70 && p.g < 70; }
bool is_black(Rgb p) { return p.r >= 0 && p.r < 40 && p.g < 40 && p.b < 40; }

class ExportRender : public ::testing::Test {
 public:
  TempDir root;
  Harness h{root.path()};
  fs::path out_dir = root / "out";
  fs::path media = root / "media";

  void SetUp() override {
    fs::create_directories(out_dir);
    fs::create_directories(media);
  }

  static json::Value as_sent(const json::Value& v) { return *json::parse(v.dump()); }

  static json::Value manifest(std::vector<json::Value> video, double duration, const fs::path& out,
                              std::uint32_t w = 160, std::uint32_t hgt = 90, std::uint32_t fps = 10) {
    return {{"version", 1},
            {"output", {{"path", out.native()}, {"width", w}, {"height", hgt}, {"fps", fps}}},
            {"durationSec", duration},
            {"video", video},
            {"audio", json::Value::array()},
            {"overlays", json::Value::array()},
            {"overlayElements", json::Value::array()},
            {"videoLayers", json::Value::array()}};
  }
  static json::Value clip(const fs::path& src, double at, double dur, double in = 0) {
    return {{"sourcePath", src.native()}, {"srcInSec", in}, {"durSec", dur}, {"atSec", at}};
  }
  static json::Value audio(const fs::path& src, double gain, double dur) {
    return {{"sourcePath", src.native()}, {"srcInSec", 0}, {"durSec", dur}, {"atSec", 0},
            {"gain", gain}};
  }

  Answer render(const json::Value& m, std::chrono::seconds limit = 120s) {
    auto a = h.call("export_render", as_sent({{"manifest", m}}), limit);
    EXPECT_TRUE(a) << "no answer";
    return a.value_or(Answer{false, "no answer"});
  }
  // Through `via` when given, else through h.
  PendingReply start(const json::Value& m, Harness* via = nullptr) {
    PendingReply pending;
    EXPECT_TRUE(dispatch_command(command_table(),
        Call{"export_render", Payload{as_sent({{"manifest", m}})}, pending.channel()},
        (via ? *via : h).injected()));
    return pending;
  }
  json::Value cancel() {
    auto a = h.call("cancel_export", json::Value::object());
    EXPECT_TRUE(a && a->ok) << (a ? a->body : "no answer");
    return a ? *json::parse(a->body) : json::Value();
  }

  std::vector<json::Value> progress() const {
    std::vector<json::Value> out;
    for (const auto& e : h.app.events()) {
      EXPECT_EQ(e.name, "export://progress");
      out.push_back(*json::parse(e.payload.dump()));
    }
    return out;
  }
  // Non-decreasing, keys in order, the last within a few frames of the end.
  void expect_progress(double total, std::uint32_t fps) const {
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    for (const auto& e : h.app.events())
      EXPECT_EQ(json::dump(e.payload).rfind("{\"percent\":", 0), 0u) << json::dump(e.payload);
    double last = -1;
    for (const auto& e : events) {
      EXPECT_EQ(e["totalSec"], total);
      const double p = e["percent"].get<double>();
      EXPECT_GE(p, last) << e.dump();
      EXPECT_LE(p, 100);
      last = p;
    }
    EXPECT_GE(last, 100 - 3 * 100.0 / (total * fps)) << events.back().dump();
  }
  // Nothing left of the work folder, nor a temporary file beside the output.
  void expect_clean(std::vector<std::string> outputs) const {
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(names_in(out_dir), outputs);
  }
  std::string ok_result(const fs::path& out) const {
    return json::dump(json::Out{{"outputPath", out.native()}, {"canceled", false}});
  }
  // Renders a 160×90 export at 10 fps that must succeed, checks its reply, progress, streams
  // and exact frame count, and gives its frames.
  Frames render_ok(const json::Value& m, const fs::path& out, const std::string& streams) {
    const double total = m["durationSec"].get<double>();
    const Answer a = render(m);
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, ok_result(out));
    expect_clean({out.filename().native()});
    expect_progress(total, 10);
    EXPECT_EQ(probe_streams(out), streams);
    int frames = 0;
    probe_frames(out, &frames);
    EXPECT_EQ(frames, std::lround(total * 10));
    return decode_rgb(out, 160, 90);
  }
};

const std::string kVideo = "codec_name=h264\nwidth=160\nheight=90\npix_fmt=yuv420p\n";

const std::string kCanceled = R"({"outputPath":"","canceled":true})";

TEST_F(ExportRender, FastPathCarriesTheClipsOwnAudioUnderCaptions) {
  const fs::path src = make_av(media / "blue.mp4", "color=c=blue:s=320x240:r=25", 3, true);
  // The reply names the path exactly as the manifest gives it.
  const fs::path out = out_dir / "." / "fast.mp4";
  json::Value m = manifest({clip(src, 0, 2, 0.5)}, 2, out);
  m["captionAss"] = kCaptions;
  m["audio"] = json::Value::array({audio(src, 0, 2)});

  const Frames f = render_ok(m, out, kVideo + "codec_name=aac\n");
  EXPECT_TRUE(is_white(pixel(f, 5, 80, 45)));   // under the caption box
  EXPECT_TRUE(is_blue(pixel(f, 5, 25, 45)));    // beside it
  EXPECT_TRUE(is_black(pixel(f, 5, 5, 45)));    // the 4:3 clip is pillarboxed
  EXPECT_TRUE(is_blue(pixel(f, 15, 80, 45)));   // after it
  EXPECT_GT(mean_volume_db(out), -30);          // the clip's tone is carried
}

TEST_F(ExportRender, ConcatPathRendersGapsAndCaptionsWithoutAudio) {
  const fs::path red = make_av(media / "red.mp4", "color=c=red:s=320x240:r=25", 2, true);
  const fs::path blue = make_av(media / "blue.mp4", "color=c=blue:s=320x240:r=25", 2, false);
  const fs::path out = out_dir / "concat.mp4";
  json::Value m = manifest({clip(blue, 1.5, 1), clip(red, 0, 1)}, 3, out);
  m["captionAss"] = kCaptions;

  // A clip's own sound is not part of the graph paths: only the audio list is mixed.
  const Frames f = render_ok(m, out, kVideo);
  EXPECT_TRUE(is_white(pixel(f, 5, 80, 45)));
  EXPECT_TRUE(is_red(pixel(f, 5, 25, 45)));
  EXPECT_TRUE(is_black(pixel(f, 12, 80, 45)));
  EXPECT_TRUE(is_blue(pixel(f, 20, 80, 45)));
  EXPECT_TRUE(is_black(pixel(f, 27, 80, 45)));
}

TEST_F(ExportRender, CrossfadePathBlendsTheClips) {
  const fs::path red = make_av(media / "red.mp4", "color=c=red:s=320x240:r=25", 3, false);
  const fs::path blue = make_av(media / "blue.mp4", "color=c=blue:s=320x240:r=25", 3, false);
  const fs::path out = out_dir / "xfade.mp4";
  json::Value a_clip = clip(red, 0, 2);
  a_clip["xfadeToNext"] = {{"type", "fade"}, {"durationSec", 1}};
  json::Value m = manifest({clip(blue, 1, 2), a_clip}, 3, out);
  m["captionAss"] = kCaptions;

  const Frames f = render_ok(m, out, kVideo);
  EXPECT_TRUE(is_white(pixel(f, 5, 80, 45)));
  EXPECT_TRUE(is_red(pixel(f, 5, 25, 45)));
  const Rgb mid = pixel(f, 15, 80, 45);
  EXPECT_TRUE(mid.r > 60 && mid.b > 60) << mid.r << "," << mid.g << "," << mid.b;
  EXPECT_TRUE(is_blue(pixel(f, 25, 80, 45)));
}

// A transition asked for into a gap, then a clip after the gap: the frame plan's rounding
// once put a blend on that last join, whose piece asks for none, and the builder crashed. The
// manifest runs far past its durationSec (the head pad alone is 39.85 s), which is allowed.
TEST_F(ExportRender, ATransitionIntoAGapIsFollowedByAPlainJoin) {
  const fs::path src = make_av(media / "clip.mp4", "color=c=red:s=320x240:r=30", 3, false);
  const fs::path out = out_dir / "gap.mp4";
  const std::string text =
      R"({"version": 1, "output": {"path": ")" + out.native() +
      R"(", "width": 320, "height": 240, "fps": 30}, "durationSec": 6.0, "video": [{"sourcePath": ")" +
      src.native() + R"(", "srcInSec": 0, "durSec": 3.0, "atSec": 8.0}, {"sourcePath": ")" +
      src.native() +
      R"(", "srcInSec": 0, "durSec": 5.0, "atSec": 0.0001, "padHeadSec": 39.85, "xfadeToNext": {"type": "'", "durationSec": 18.0}}]})";
  const Answer a = render(*json::parse(text));
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, ok_result(out));
  expect_clean({"gap.mp4"});
  // 44.85 s of the padded clip, the gap's 3 s blended into its end, then the 3 s clip.
  const Frames f = decode_rgb(out, 320, 240);
  ASSERT_EQ(f.count(), 1346u + 89u);
  EXPECT_TRUE(is_red(pixel(f, 10, 160, 120)));
  EXPECT_TRUE(is_black(pixel(f, 1345, 160, 120)));
  EXPECT_TRUE(is_red(pixel(f, 1346, 160, 120)));
  EXPECT_TRUE(is_red(pixel(f, 1434, 160, 120)));
}

// Held frames are part of the timeline: two 2 s clips joined by a 0.5 s fade, one of them
// holding a frame for 900 s, make a sequence of 903.5 s that may be exported.
TEST_F(ExportRender, HeldFramesMayRunPastTheClips) {
  const fs::path red = make_av(media / "red.mp4", "color=c=red:s=64x36:r=10", 2, false);
  const fs::path blue = make_av(media / "blue.mp4", "color=c=blue:s=64x36:r=10", 2, false);
  const fs::path out = out_dir / "held.mp4";
  for (const char* pad : {"padTailSec", "padHeadSec"}) {
    SCOPED_TRACE(pad);
    json::Value first = clip(red, 0, 2), second = clip(blue, 2, 2);
    first["xfadeToNext"] = {{"type", "fade"}, {"durationSec", 0.5}};
    (std::string_view(pad) == "padTailSec" ? first : second)[pad] = 900;
    const std::size_t before = h.app.events().size();
    PendingReply job = start(manifest({first, second}, 903.5, out));
    ASSERT_TRUE(eventually([&] { return h.app.events().size() > before || job.done(); }));
    ASSERT_FALSE(job.done()) << job.wait()->body;
    EXPECT_TRUE(cancel().is_null());
    auto a = job.wait();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->ok) << a->body;
    EXPECT_EQ(a->body, kCanceled);
    expect_clean({});
  }
}

// Pixels of one frame inside a box that pass a test.
template <class F>
int count_in(const Frames& f, std::size_t n, int x0, int y0, int x1, int y1, F test) {
  int k = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) k += test(pixel(f, n, x, y)) ? 1 : 0;
  return k;
}
bool is_green(Rgb p) { return p.g > 150 && p.r < 90 && p.b < 90; }
bool is_magenta(Rgb p) { return p.r > 180 && p.b > 180 && p.g < 90; }

// A graph path with everything a graph can carry over the sequence: a picture-in-picture
// layer top right, a picture element top left, a text at the bottom, the caption box in the
// middle for the first second, and music ducked under a voice for the first second.
void compose_everything(ExportRender& t, bool crossfade) {
  const fs::path& media = t.media;
  const fs::path& out_dir = t.out_dir;
  const fs::path red = make_av(media / "red.mp4", "color=c=red:s=320x240:r=25", 3, false);
  const fs::path blue = make_av(media / "blue.mp4", "color=c=blue:s=320x240:r=25", 3, false);
  const fs::path green = make_av(media / "green.mp4", "color=c=0x00ff00:s=320x240:r=25", 3, false);
  const fs::path voice = media / "voice.m4a";
  const fs::path music = media / "music.m4a";
  const fs::path png = media / "magenta.png";
  for (const auto& [file, args] :
       {std::pair{voice, std::vector<std::string>{"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac"}},
        std::pair{music, std::vector<std::string>{"-f", "lavfi", "-i", "sine=f=1500:d=3", "-c:a", "aac"}},
        std::pair{png, std::vector<std::string>{"-f", "lavfi", "-i", "color=c=0xff00ff:s=16x16",
                                                "-frames:v", "1"}}}) {
    std::vector<std::string> a = args;
    a.push_back("file:" + file.native());
    ASSERT_EQ(run_ffmpeg(a).code, 0);
  }

  using E = ExportRender;
  json::Value a_clip = E::clip(red, 0, 2);
  a_clip["xfadeToNext"] = {{"type", "fade"}, {"durationSec", 1}};
  const std::vector<json::Value> video =
      crossfade ? std::vector<json::Value>{a_clip, E::clip(blue, 1, 2)}
                : std::vector<json::Value>{E::clip(red, 0, 1.5), E::clip(blue, 1.5, 1.5)};
  {
    const fs::path out = out_dir / "composed.mp4";
    json::Value m = t.manifest(video, 3, out);
    m["captionAss"] = kCaptions;
    m["overlays"] = json::Value::array({{{"text", "HHHHHH"},
                                         {"atSec", 0},
                                         {"durSec", 3},
                                         {"yFrac", 0.85},
                                         {"color", "#ffffff"},
                                         {"sizePct", 12}}});
    json::Value layer = E::clip(green, 0, 3);
    layer["transform"] = {{"scale", 0.3}, {"x", 0.3}, {"y", -0.3}, {"rotation", 0}};
    m["videoLayers"] = json::Value::array({layer});
    m["overlayElements"] = json::Value::array(
        {{{"png", base64(slurp(png))},
          {"transform", {{"scale", 1}, {"x", -0.3}, {"y", -0.3}, {"rotation", 0}}},
          {"atSec", 0},
          {"durSec", 3},
          {"z", 0},
          {"baseFrac", 0.15}}});
    json::Value ducked = E::audio(music, 1, 3);
    ducked["duck"] = 0.8;
    m["audio"] = json::Value::array({E::audio(voice, 1, 1), ducked});

    const Frames f = t.render_ok(m, out, kVideo + "codec_name=aac\n");
    for (std::size_t n : {5u, 25u}) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(is_green(pixel(f, n, 128, 18)));    // the layer
      EXPECT_TRUE(is_magenta(pixel(f, n, 32, 18)));   // the element
      EXPECT_GT(count_in(f, n, 40, 68, 120, 86, is_white), 20);  // the text
    }
    EXPECT_TRUE(is_white(pixel(f, 5, 80, 45)));   // the caption
    EXPECT_TRUE(is_red(pixel(f, 5, 25, 45)));
    EXPECT_TRUE(is_blue(pixel(f, 25, 80, 45)));
    EXPECT_GT(count_in(f, 5, 0, 0, 160, 90, is_white), count_in(f, 25, 0, 0, 160, 90, is_white));

    // The music is there, and lower while the voice sounds.
    const std::string music_band = "bandpass=f=1500:width_type=q:w=8";
    const double under_voice = mean_volume_db(out, 0.3, 0.5, music_band);
    const double alone = mean_volume_db(out, 1.8, 0.8, music_band);
    EXPECT_GT(alone, -35);
    EXPECT_LT(under_voice, alone - 3) << under_voice << " vs " << alone;
    EXPECT_GT(mean_volume_db(out, 0.3, 0.5, "bandpass=f=440:width_type=q:w=8"), -35);
  }
}

TEST_F(ExportRender, ConcatPathComposesLayersElementsTextCaptionsAndDuckedMusic) {
  compose_everything(*this, false);
}

TEST_F(ExportRender, CrossfadePathComposesLayersElementsTextCaptionsAndDuckedMusic) {
  compose_everything(*this, true);
}

// A render long enough to be stopped: a 1080p output from a small clip, with captions so that
// the work folder exists while it runs.
struct LongRender {
  fs::path out;
  json::Value manifest;
};
LongRender long_render(ExportRender& t, const fs::path& src, const fs::path& out_dir) {
  LongRender r{out_dir / "long.mp4", {}};
  r.manifest = t.manifest({ExportRender::clip(src, 0, 30)}, 30, r.out, 1920, 1080, 30);
  r.manifest["captionAss"] = kCaptions;
  return r;
}

TEST_F(ExportRender, CancelMidRenderKeepsTheEarlierFileAndCleansUp) {
  const fs::path src = make_av(media / "src.mp4", "testsrc=s=160x90:r=30", 30, false);
  const LongRender lr = long_render(*this, src, out_dir);
  std::ofstream(lr.out) << "earlier";

  EXPECT_TRUE(cancel().is_null());  // no export: nothing happens, nothing is kept for later
  PendingReply job = start(lr.manifest);
  ASSERT_TRUE(eventually([&] { return !h.app.events().empty() || job.done(); }));
  ASSERT_FALSE(job.done()) << job.wait()->body;
  EXPECT_FALSE(names_in(root / "tmp").empty());  // the captions' work folder
  // While it runs, a record names its hidden output for the case that the program is killed;
  // a start-up sweep of another copy meanwhile leaves the running export alone.
  const fs::path records = root / "data" / "com.vexa.studio" / "exports";
  EXPECT_EQ(names_in(records).size(), 1u);
  exporter::sweep_abandoned_exports(h.app);
  EXPECT_EQ(names_in(records).size(), 1u);
  EXPECT_EQ(names_in(out_dir).size(), 2u);
  EXPECT_FALSE(names_in(root / "tmp").empty());

  // One export at a time.
  const Answer busy = render(manifest({clip(src, 0, 1)}, 1, out_dir / "other.mp4"));
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.body, "an export is already running");

  EXPECT_TRUE(cancel().is_null());
  auto a = job.wait();
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->ok) << a->body;
  EXPECT_EQ(a->body, kCanceled);
  expect_clean({"long.mp4"});
  EXPECT_EQ(names_in(records), std::vector<std::string>{});
  EXPECT_EQ(slurp(lr.out), "earlier");
  EXPECT_TRUE(cancel().is_null());

  // The next export is not touched by the earlier cancels.
  const fs::path next = out_dir / "next.mp4";
  const Answer done = render(manifest({clip(src, 0, 1)}, 1, next));
  ASSERT_TRUE(done.ok) << done.body;
  EXPECT_EQ(done.body, ok_result(next));
}

// The page's retry right behind its cancel: the cancelled export may still be ending when it
// comes, and it waits for that one to give the job back instead of being refused.
TEST_F(ExportRender, AnExportRightAfterACancelRuns) {
  const fs::path src = make_av(media / "src.mp4", "testsrc=s=160x90:r=30", 30, false);
  const LongRender lr = long_render(*this, src, out_dir);
  const fs::path next = out_dir / "next.mp4";
  for (int round = 0; round < 2; ++round) {
    const std::size_t seen = h.app.events().size();
    PendingReply job = start(lr.manifest);
    ASSERT_TRUE(eventually([&] { return h.app.events().size() > seen || job.done(); }));
    ASSERT_FALSE(job.done()) << job.wait()->body;
    EXPECT_TRUE(cancel().is_null());
    const Answer retry = render(manifest({clip(src, 0, 1)}, 1, next));
    EXPECT_TRUE(retry.ok) << round << ": " << retry.body;
    EXPECT_EQ(retry.body, ok_result(next));
    auto a = job.wait();
    ASSERT_TRUE(a && a->ok) << (a ? a->body : "no answer");
    EXPECT_EQ(a->body, kCanceled);
    expect_clean({"next.mp4"});
  }
}

TEST_F(ExportRender, FailuresAreTextsAndLeaveNothingBehind) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path not_media = media / "notes.mp4";
  std::ofstream(not_media) << "not a video";
  const fs::path out = out_dir / "v.mp4";
  std::ofstream(out) << "earlier";

  json::Value m = manifest({clip(not_media, 0, 1)}, 1, out);
  m["captionAss"] = kCaptions;
  const Answer bad = render(m);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.body.starts_with("export failed: ")) << bad.body;
  EXPECT_NE(bad.body.find("Invalid data found when processing input"), std::string::npos)
      << bad.body;
  expect_clean({"v.mp4"});
  EXPECT_EQ(slurp(out), "earlier");

  const Answer no_folder = render(manifest({clip(src, 0, 1)}, 1, out_dir / "gone" / "v.mp4"));
  EXPECT_EQ(no_folder.body, "export file create failed: No such file or directory (os error 2)");

  // The next export runs: a failed one gives the job back.
  const Answer good = render(manifest({clip(src, 0, 1)}, 1, out));
  ASSERT_TRUE(good.ok) << good.body;
  expect_clean({"v.mp4"});
  EXPECT_NE(slurp(out), "earlier");
}

TEST(ExportSidecar, MissingOrUnstartableSidecar) {
  TempDir root;
  const fs::path out = root / "v.mp4";
  const fs::path src = make_av(root / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const json::Value m = {{"version", 1},
                         {"output", {{"path", out.native()}, {"width", 64}, {"height", 36}, {"fps", 10}}},
                         {"durationSec", 1},
                         {"video", json::Value::array({ExportRender::clip(src, 0, 1)})},
                         {"audio", json::Value::array()},
                         {"overlays", json::Value::array()},
                         {"overlayElements", json::Value::array()},
                         {"videoLayers", json::Value::array()}};
  const struct {
    fs::path resources;
    std::string error;
  } cases[] = {
      {"", "ffmpeg sidecar unavailable: unknown path"},
      {root / "empty", "ffmpeg failed to start: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Harness h(root.path(), c.resources);
    auto a = h.call("export_render", *json::parse(json::Value{{"manifest", m}}.dump()));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->body, c.error);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
  }
}

// A stand-in sidecar in `res` for the ends FFmpeg does not produce on request: it writes a log
// line per run ("calls.log"), hands probes, passes and the filter listing to the real FFmpeg
// (stalled for ever when "hang-{last argument's name}" exists) and answers a render as the
// file "mode" says.
void write_scripted_sidecar(const fs::path& res) {
  fs::create_directories(res);
  const fs::path script = res / "ffmpeg";
  std::ofstream(script) << "#!/bin/sh\n"
                           "here=$(dirname \"$0\")\n"
                           "echo \"$*\" >> \"$here/calls.log\"\n"
                           "case \" $* \" in *\" -progress \"*) ;; *)\n"
                           "  [ -f \"$here/slow-probe\" ] && sleep 2\n"
                           "  for a; do last=$a; done\n"
                           "  [ -f \"$here/slow-${last##*/}\" ] && sleep 1\n"
                           "  [ -f \"$here/hang-${last##*/}\" ] && exec sleep 1000\n"
                           "  exec " +
                               ffmpeg_exe().native() +
                               " \"$@\";;\n"
                               "esac\n"
                               "for a; do last=$a; done\n"
                               "out=${last#file:}\n"
                               ". \"$here/mode\"\n";
  ::chmod(script.c_str(), 0755);
}

// Exports through the stand-in sidecar (write_scripted_sidecar).
class ScriptedSidecar : public ExportRender {
 protected:
  fs::path res = root / "res";
  Harness scripted{root.path(), res};

  void SetUp() override {
    ExportRender::SetUp();
    write_scripted_sidecar(res);
  }
  void mode(const std::string& body) { std::ofstream(res / "mode") << body; }
  // Renders with the real FFmpeg, as it is called.
  void real_render() { mode("exec " + ffmpeg_exe().native() + " \"$@\""); }
  std::vector<std::string> calls() const {
    std::ifstream in(res / "calls.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  PendingReply start(const json::Value& m) { return ExportRender::start(m, &scripted); }
  // Cancels the started export: it answers cancelled, no render ran and nothing is left.
  void cancel_before_the_render(PendingReply& job) {
    auto c = scripted.call("cancel_export", json::Value::object());
    ASSERT_TRUE(c && c->ok);
    auto a = job.wait(60s);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->ok) << a->body;
    EXPECT_EQ(a->body, kCanceled);
    for (const std::string& line : calls()) EXPECT_EQ(line.find("-progress"), std::string::npos);
    expect_clean({});
  }
  Answer render(const json::Value& m) {
    auto a = scripted.call("export_render", as_sent({{"manifest", m}}));
    EXPECT_TRUE(a);
    return a.value_or(Answer{false, "no answer"});
  }
};

TEST_F(ScriptedSidecar, TheFailureTextKeepsFfmpegsLastLines) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path out = out_dir / "v.mp4";
  const json::Value m = manifest({clip(src, 0, 1)}, 1, out);
  std::string sixteen;
  for (int i = 5; i <= 20; ++i) sixteen += (i > 5 ? "\n" : "") + ("error " + std::to_string(i));
  const std::string a300(300, 'a'), b150(150, 'b');

  const struct {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"twenty lines", "i=1; while [ $i -le 20 ]; do echo \"error $i\" >&2; i=$((i+1)); done; exit 1",
       "export failed: " + sixteen},
      {"over 400 characters", "echo " + a300 + " >&2; echo " + b150 + "ü >&2; exit 1",
       "export failed: " + std::string(248, 'a') + "\n" + b150 + "ü"},
      {"blank lines", "printf '\\n  \\n\\t\\n' >&2; exit 1",
       "export failed: ffmpeg exited with code 1"},
      {"killed", "kill -9 $$", "export failed: ffmpeg exited with code unknown"},
      {"an empty output", "exit 0", "export produced an empty file"},
      {"no output", "rm -f \"$out\"; exit 0", "export finished but no output file was written"},
  };
  for (const auto& c : cases) {
    mode(c.script);
    const Answer a = render(m);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.body, c.error) << c.name;
    expect_clean({});
  }

  // A script that writes the output and says so is a finished export under the chosen name.
  mode("printf 'out_time_us=500000\\nout_time=00:00:01.000000\\n'; echo video > \"$out\"; exit 0");
  const Answer a = render(m);
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(slurp(out), "video\n");
  expect_clean({"v.mp4"});
  std::vector<double> percents;
  for (const auto& e : scripted.app.events())
    percents.push_back((*json::parse(e.payload.dump()))["percent"].get<double>());
  EXPECT_EQ(percents, (std::vector<double>{50, 100}));
}

TEST_F(ScriptedSidecar, EachAudioPathIsProbedOnceAndOnlyWhenItCounts) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  json::Value m = manifest({clip(src, 0, 1)}, 1, out_dir / "v.mp4");
  const auto source = [](const fs::path& p, double gain, double dur) {
    return audio(p, gain, dur);
  };
  m["audio"] = json::Value::array({source(tone, 1, 1), source(tone, 0.5, 1), source(tone, 1, 1),
                source(src, 1, 1), source(media / "gone.m4a", 0, 1),
                source(media / "gone.m4a", 1, 0)});
  mode("exit 1");
  const Answer a = render(m);
  EXPECT_EQ(a.body, "export failed: ffmpeg exited with code 1");
  auto log = calls();
  ASSERT_EQ(log.size(), 3u);
  // Probes run side by side, so only the set of them is fixed; the render comes after them all.
  std::vector<std::string> probes(log.begin(), log.begin() + 2);
  std::sort(probes.begin(), probes.end());
  std::vector<std::string> expected{"-hide_banner -i file:" + tone.native(),
                                    "-hide_banner -i file:" + src.native()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(probes, expected);
  EXPECT_NE(log[2].find(" -progress pipe:1 "), std::string::npos);
  // Without captions there is no filter listing.
  EXPECT_EQ(log[2].find("-filters"), std::string::npos);

  // Whichever probe answers first, the mix takes its sources in manifest order.
  const fs::path second = make_av(media / "b-second.mp4", "color=c=red:s=64x36:r=10", 1, true);
  m["audio"] = json::Value::array({source(second, 1, 1), source(tone, 1, 1)});
  std::ofstream(res / "slow-b-second.mp4") << "";
  fs::remove(res / "calls.log");
  render(m);
  log = calls();
  ASSERT_EQ(log.size(), 3u);
  const std::string& run = log[2];
  const auto at_second = run.find("-i file:" + second.native());
  const auto at_tone = run.find("-i file:" + tone.native());
  ASSERT_NE(at_second, std::string::npos) << run;
  ASSERT_NE(at_tone, std::string::npos) << run;
  EXPECT_LT(at_second, at_tone) << run;

  // Captions of white space alone are no captions either.
  m["audio"] = json::Value::array();
  m["captionAss"] = " \n\t\r\n ";
  fs::remove(res / "calls.log");
  render(m);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
}

TEST_F(ScriptedSidecar, ACancelDuringPreparationStartsNoRender) {
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  json::Value m = manifest({clip(tone, 0, 1)}, 1, out_dir / "v.mp4");
  m["audio"] = json::Value::array({audio(tone, 1, 1)});
  m["captionAss"] = kCaptions;
  std::ofstream(res / "slow-probe") << "";
  mode("exit 1");

  PendingReply job = start(m);
  ASSERT_TRUE(eventually([&] { return !calls().empty(); }));
  cancel_before_the_render(job);
}

// Pictures FFmpeg would decode for ever, and manifests that would ask it for more than one
// export may: refused before the render starts, each with its text.
TEST_F(ScriptedSidecar, BadPicturesAndOversizedManifestsStartNoRender) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 2, false);
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  const std::string png = picture_bytes("color=c=green:s=16x16");
  const std::string cut = png.substr(0, 60);
  std::string bad_crc = png;
  bad_crc[png.find("IDAT") + 6] ^= 1;
  const auto file = [&](const char* name, const std::string& bytes) {
    std::ofstream(media / name, std::ios::binary) << bytes;
    return media / name;
  };
  const fs::path cut_file = file("cut.png", cut);
  const fs::path crc_file = file("crc.png", bad_crc);
  const fs::path text_file = file("notes.png", "not a picture");
  const auto element = [](const std::string& bytes) {
    return json::Value{{"png", base64(bytes)},
                       {"transform", {{"scale", 1}, {"x", 0}, {"y", 0}, {"rotation", 0}}}, {"atSec", 0},
                       {"durSec", 2}, {"z", 0}, {"baseFrac", 0.2}};
  };
  const auto image = [](const fs::path& p) {
    json::Value c = clip(p, 0, 2);
    c["isImage"] = true;
    return c;
  };
  const std::string refused = "overlay element PNG refused: ";
  const struct {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string error;
  } cases[] = {
      {"an element that is a GIF",
       [&](json::Value& m) { m["overlayElements"] = {element(picture_bytes("color=c=red:s=8x8", ".gif"))}; },
       refused + "not a PNG (no PNG signature)"},
      {"an element that is a JPEG",
       [&](json::Value& m) { m["overlayElements"] = {element(picture_bytes("color=c=red:s=8x8", ".jpg"))}; },
       refused + "not a PNG (no PNG signature)"},
      {"an element cut after 60 bytes", [&](json::Value& m) { m["overlayElements"] = {element(cut)}; },
       refused + "PNG is cut off before its IEND chunk"},
      {"an element with a bad CRC", [&](json::Value& m) { m["overlayElements"] = {element(bad_crc)}; },
       refused + "PNG chunk IDAT fails its CRC"},
      {"an element too wide",
       [&](json::Value& m) { m["overlayElements"] = {element(picture_bytes("color=c=red:s=8194x2"))}; },
       refused + "PNG is too large for one export (8194x2 > 8192x8192)"},
      {"a cut-off picture on the main track", [&](json::Value& m) { m["video"] = {image(cut_file)}; },
       "picture for \"" + cut_file.native() + "\" refused: PNG is cut off before its IEND chunk"},
      {"a text file named .png on the main track",
       [&](json::Value& m) { m["video"] = {image(text_file)}; },
       "picture for \"" + text_file.native() + "\" refused: not a PNG (no PNG signature)"},
      {"a cut-off layer picture", [&](json::Value& m) { m["videoLayers"] = {image(cut_file)}; },
       "picture for \"" + cut_file.native() + "\" refused: PNG is cut off before its IEND chunk"},
      {"a layer picture with a bad CRC", [&](json::Value& m) { m["videoLayers"] = {image(crc_file)}; },
       "picture for \"" + crc_file.native() + "\" refused: PNG chunk IDAT fails its CRC"},
      {"a year of black after 2 s", [](json::Value& m) { m["durationSec"] = 1e7; },
       "durationSec is longer than one export may be (10000000.000 > 86400.000)"},
      {"400 layers",
       [&](json::Value& m) {
         m["videoLayers"] = json::Value::array();
         for (int i = 0; i < 400; ++i) m["videoLayers"].push_back(clip(src, 0, 1));
       },
       "timeline has too many video layers for one export (400 > 64)"},
  };
  mode("exit 1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(res / "calls.log");
    json::Value m = manifest({clip(src, 0, 2)}, 2, out_dir / "v.mp4");
    m["audio"] = json::Value::array({audio(tone, 1, 1)});
    c.change(m);
    const Answer a = render(m);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error);
    for (const std::string& line : calls()) EXPECT_EQ(line.find("-progress"), std::string::npos);
    expect_clean({});
  }
  // The bounds come before the audio probes.
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// A manifest with two faults answers with the one met first: the bounds, the audio sources as
// probed, the track and what is drawn over it, the output, then the pictures. Muted audio
// entries ask for nothing and count for nothing. A refusal leaves no work folder (the text
// overlay puts a file into it before the track is built) and no record.
TEST_F(ScriptedSidecar, TheFirstErrorIsTheOneTheManifestEarns) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  const fs::path cut = media / "cut.png";
  std::ofstream(cut, std::ios::binary) << picture_bytes("color=c=green:s=16x16").substr(0, 60);
  using Fault = std::function<void(json::Value&)>;
  // `probed` entries of the tone, then `muted` ones of a missing file, without gain or length.
  const fs::path gone = media / "gone.m4a";
  const auto sources = [&](int probed, int muted) -> Fault {
    return [=](json::Value& m) {
      for (int i = 0; i < probed; ++i) m["audio"].push_back(audio(tone, 1, 1));
      for (int i = 0; i < muted; ++i) m["audio"].push_back(audio(gone, i % 2 ? 0 : 1, i % 2 ? 1 : 0));
    };
  };
  const auto output = [&](const std::string& name) -> Fault {
    return [=, this](json::Value& m) { m["output"]["path"] = (out_dir / name).native(); };
  };
  const Fault cut_picture = [&](json::Value& m) {
    json::Value c = clip(cut, 0, 1);
    c["isImage"] = true;
    m["video"] = {c};
  };
  // The track's one clip without a length, on the concat or the crossfade path.
  const auto no_length = [&](bool crossfade) -> Fault {
    return [=](json::Value& m) {
      m["video"][0]["durSec"] = 0;
      if (crossfade) m["video"][0]["xfadeToNext"] = {{"type", "fade"}, {"durationSec", 0.5}};
    };
  };
  const Fault segments_201 = [&](json::Value& m) {
    for (int i = 1; i < 201; ++i) m["video"].push_back(clip(src, 0, 1));
  };
  const Fault not_base64 = [](json::Value& m) {
    m["overlayElements"] = {{{"png", "%%%"},
                             {"transform", {{"scale", 1}, {"x", 0}, {"y", 0}, {"rotation", 0}}},
                             {"atSec", 0}, {"durSec", 1}, {"z", 0}, {"baseFrac", 0.2}}};
  };
  const std::string no_duration = "clip \"" + src.native() + "\" has no duration";
  const std::string undecoded = "overlay element PNG decode failed";
  const std::string no_folder = "export file create failed: No such file or directory (os error 2)";
  const std::string webm = (out_dir / "out.webm").native();
  const std::string choice = "export path must end in .mp4, .m4v, .mov, .mkv, .avi, .ts, .m2ts, "
                             ".mts, .flv or .3gp: " + webm;
  const std::string sources_201 = "timeline has too many audio sources for one export (201 > 200)";
  const std::string long_name = std::string(252, 'n') + ".mp4";
  const std::string too_long = "export file name is too long for its folder (256 > 255 bytes): " +
                               (out_dir / long_name).native();
  const struct {
    const char* name;
    std::vector<Fault> faults;
    std::string error;  // empty: rendered
  } cases[] = {
      {"201 usable sources and a .webm output", {sources(201, 0), output("out.webm")}, sources_201},
      {"201 usable sources and a cut-off picture", {sources(201, 0), cut_picture}, sources_201},
      {"a .webm output and a cut-off picture", {output("out.webm"), cut_picture}, choice},
      {"a name too long and a cut-off picture", {output(long_name), cut_picture}, too_long},
      {"a name too long", {output(long_name)}, too_long},
      {"durationSec far past the timeline and a .webm output",
       {[](json::Value& m) { m["durationSec"] = 700; }, output("out.webm")},
       "durationSec runs more than 10 minutes past the end of the timeline (700.000 > 601.000)"},
      {"a clip without length and a .webm output", {no_length(false), output("out.webm")},
       no_duration},
      {"201 segments and a .webm output", {segments_201, output("out.webm")},
       "timeline has too many segments for one export (201 > 200)"},
      {"a crossfade clip without length and a name too long", {no_length(true), output(long_name)},
       no_duration},
      {"an element that is not base64 and a .webm output", {not_base64, output("out.webm")},
       undecoded},
      {"an element that is not base64 and a missing output folder",
       {not_base64, output("missing/v.mp4")}, undecoded},
      {"a missing output folder", {output("missing/v.mp4")}, no_folder},
      {"1,001 sources to probe and a .webm output", {sources(1001, 0), output("out.webm")},
       "timeline has too many audio clips for one export (1001 > 1000)"},
      {"1,001 entries of which 1,000 are muted", {sources(1, 1000)}, ""},
  };
  real_render();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(res / "calls.log");
    json::Value m = manifest({clip(src, 0, 1)}, 1, out_dir / "v.mp4", 64, 36, 10);
    m["overlays"] = json::Value::array({kText});
    for (const Fault& f : c.faults) f(m);
    const Answer a = render(m);
    const auto log = calls();
    const bool rendered = std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find(" -progress ") != std::string::npos;
    });
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.body;
      EXPECT_EQ(a.body, ok_result(out_dir / "v.mp4"));
      EXPECT_EQ(log.size(), 2u);  // one probe, one render
      expect_clean({"v.mp4"});
      fs::remove(out_dir / "v.mp4");
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.body, c.error);
      EXPECT_FALSE(rendered);
      expect_clean({});
    }
    const fs::path records = root / "data" / "com.vexa.studio" / "exports";
    if (fs::exists(records)) {
      EXPECT_EQ(names_in(records), std::vector<std::string>{});
    }
  }
}

// From its check on, the output's folder is the one held: a link put in its place afterwards
// (here as the render starts) is not followed, and a move of the folder itself into the data
// folder is found before the rename. The proxy never changes.
TEST_F(ScriptedSidecar, TheCheckedFolderIsTheOneWrittenTo) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path proxies = root / "data" / "com.vexa.studio" / "proxies";
  fs::create_directories(proxies);
  std::ofstream(proxies / "abc-720.mp4") << "proxy";
  const fs::path checked = out_dir / "films";
  const fs::path moved = out_dir / "films-moved";
  const fs::path out = checked / "abc-720.mp4";
  const struct {
    const char* name;
    std::function<void()> swap;
    std::string error;  // empty: written into the folder that was checked, now at `moved`
  } cases[] = {
      {"the folder replaced by a link into the proxies",
       [&] {
         fs::rename(checked, moved);
         fs::create_directory_symlink(proxies, checked);
       },
       ""},
      {"the folder moved into the data folder", [&] { fs::rename(checked, proxies / "films"); },
       "export path is inside the program's data folder: " + out.native()},
  };
  // The real FFmpeg, once "hold-render" is gone.
  mode("while [ -f \"$here/hold-render\" ]; do sleep 0.05; done\nexec " + ffmpeg_exe().native() +
       " \"$@\"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(checked);
    std::ofstream(res / "hold-render") << "";
    json::Value m = manifest({clip(src, 0, 1)}, 1, out, 64, 36, 10);
    PendingReply job;
    ASSERT_TRUE(dispatch_command(command_table(),
        Call{"export_render", Payload{as_sent({{"manifest", m}})}, job.channel()},
        scripted.injected()));
    ASSERT_TRUE(eventually([&] {
      const auto log = calls();
      return std::any_of(log.begin(), log.end(),
                         [](const std::string& l) { return l.find(" -progress ") != std::string::npos; });
    }));
    c.swap();
    fs::remove(res / "hold-render");
    const auto a = job.wait(120s);
    ASSERT_TRUE(a);
    EXPECT_EQ(slurp(proxies / "abc-720.mp4"), "proxy");
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
    if (c.error.empty()) {
      ASSERT_TRUE(a->ok) << a->body;
      EXPECT_EQ(a->body, ok_result(out));
      EXPECT_EQ(names_in(moved), std::vector<std::string>{"abc-720.mp4"});
      EXPECT_EQ(probe_streams(moved / "abc-720.mp4"), "codec_name=h264\nwidth=64\nheight=36\npix_fmt=yuv420p\n");
      EXPECT_EQ(names_in(proxies), std::vector<std::string>{"abc-720.mp4"});
    } else {
      EXPECT_FALSE(a->ok);
      EXPECT_EQ(a->body, c.error);
      EXPECT_EQ(names_in(proxies / "films"), std::vector<std::string>{});
    }
    fs::remove(checked);
    fs::remove_all(moved);
    fs::remove_all(proxies / "films");
    fs::remove(res / "calls.log");
  }
}

// A program killed mid-export: it starts the export of `m` through the stand-in sidecar in
// root/res and, once the sidecar's log shows `reached`, ends at once, so that none of its own
// clean-up runs.
[[noreturn]] void stop_once_reached(const fs::path& root, const json::Value& m,
                                    const std::string& reached) {
  Harness h{root, root / "res"};
  PendingReply job;
  if (!dispatch_command(command_table(),
                        Call{"export_render", Payload{*json::parse(json::Value{{"manifest", m}}.dump())},
                             job.channel()},
                        h.injected()))
    std::_Exit(2);
  const bool there = eventually([&] {
    std::ifstream in(root / "res" / "calls.log");
    for (std::string line; std::getline(in, line);)
      if (line.find(reached) != std::string::npos) return true;
    return false;
  });
  std::_Exit(there ? 0 : 1);
}

// Killed after the text went into the work folder, during the picture pass or the render: the
// next start removes the work folder, the hidden output (there once the render started) and
// the record that names them.
void expect_the_next_start_to_sweep(bool in_render) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this again from the start: it works in the folder the parent made.
  constexpr const char* where = "VX_TEST_KILLED_EXPORT_ROOT";
  std::optional<TempDir> made;
  if (!std::getenv(where)) ::setenv(where, made.emplace().path().c_str(), 1);
  const fs::path root = std::getenv(where);
  const fs::path out_dir = root / "out";
  // A picture ten times the frame, so that a pass brings it to size before the render.
  const fs::path big = root / "big.png";
  if (made) {
    fs::create_directories(out_dir);
    write_scripted_sidecar(root / "res");
    if (!in_render) std::ofstream(root / "res" / "hang-fit0.png") << "";
    std::ofstream(root / "res" / "mode") << "exec sleep 1000\n";
    std::ofstream(big, std::ios::binary) << zero_png(640, 360);
  }
  json::Value picture = ExportRender::clip(big, 0, 1);
  picture["isImage"] = true;
  json::Value m = ExportRender::manifest({picture}, 1, out_dir / "v.mp4", 64, 36, 10);
  m["overlays"] = json::Value::array({kText});
  EXPECT_EXIT(stop_once_reached(root, m, in_render ? " -progress " : "fit0.png"),
              testing::ExitedWithCode(0), "");
  ::unsetenv(where);

  const fs::path records = root / "data" / "com.vexa.studio" / "exports";
  EXPECT_EQ(names_in(records).size(), 1u);
  const std::vector<std::string> left = names_in(root / "tmp");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(names_in(root / "tmp" / left[0]).empty());  // the text file
  EXPECT_EQ(names_in(out_dir).size(), in_render ? 1u : 0u);

  Harness next{root};
  exporter::sweep_abandoned_exports(next.app);
  EXPECT_EQ(names_in(records), std::vector<std::string>{});
  EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(names_in(out_dir), std::vector<std::string>{});
}

TEST(ExportKillDeathTest, DuringAPicturePassTheNextStartLeavesNothing) {
  expect_the_next_start_to_sweep(false);
}

TEST(ExportKillDeathTest, DuringTheRenderTheNextStartLeavesNothing) {
  expect_the_next_start_to_sweep(true);
}

// An FFmpeg that never decodes a frame of its picture runs on for ever without a stall watch.
TEST_F(ExportRender, ARunWhoseOutputTimeStandsStillIsEnded) {
  exporter::ExportWorkFolder work(root / "tmp");
  const fs::path picture = *work.get() / "ovel0.png";
  std::ofstream(picture, std::ios::binary) << picture_bytes("color=c=green:s=16x16").substr(0, 60);
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
  exporter::InputList inputs(args);
  inputs.add({"-f", "lavfi", "-t", "2", "-i", "color=c=blue:s=64x36:r=10"});
  exporter::add_picture_input(inputs, picture.native(), 2, std::nullopt);
  args.insert(args.end(), {"-filter_complex", "[1:v]format=rgba[p];[0:v][p]overlay=eof_action=pass[v]",
                           "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", "-progress", "pipe:1", "-nostats"});
  const fs::path out = out_dir / "v.mp4";
  std::ofstream(out) << "earlier";

  const auto started = std::chrono::steady_clock::now();
  {
    auto claim = exporter::ExportClaim::take(h.proc);
    ASSERT_TRUE(claim);
    auto r = exporter::run_export_ffmpeg(h.app, *claim, {args, 2, out.native(), &work, {}, 2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "export failed: ffmpeg made no progress for 2 s");
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(platform::child_counts().running, 0u);  // FFmpeg was ended, not left to spin
  expect_clean({"v.mp4"});
  EXPECT_EQ(slurp(out), "earlier");
  EXPECT_TRUE(exporter::ExportClaim::take(h.proc));  // the next export may run
}

// An FFmpeg that opens its output and then reports "no time yet" for ever: its open of the file
// is no progress, and the run is ended as stalled.
TEST_F(ScriptedSidecar, AnOpenedOutputIsNoProgress) {
  // Like FFmpeg, it opens the output a moment after it starts, late enough to change its time.
  mode("sleep 0.1; : > \"$out\"\n"
       "while :; do\n"
       "  printf 'frame=0\\nout_time_us=N/A\\nout_time=N/A\\nprogress=continue\\n'\n"
       "  sleep 0.2\n"
       "done\n");
  const fs::path out = out_dir / "v.mp4";
  const auto started = std::chrono::steady_clock::now();
  {
    auto claim = exporter::ExportClaim::take(scripted.proc);
    ASSERT_TRUE(claim);
    auto r = exporter::run_export_ffmpeg(scripted.app, *claim,
                                         {{"-progress", "pipe:1"}, 2, out.native(), nullptr, {}, 2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "export failed: ffmpeg made no progress for 2 s");
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 60s);  // only a guard against a run that is never ended
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(platform::child_counts().running, 0u);
  expect_clean({});
  EXPECT_TRUE(exporter::ExportClaim::take(scripted.proc));
}

// An encoder that reports no output time while it fills its lookahead, on a graph that takes
// a while per frame: the rising frame count is progress, and the run is not ended before it
// finishes, more than one period later.
TEST_F(ScriptedSidecar, ARisingFrameCountIsProgress) {
  mode("sleep 0.1; : > \"$out\"\n"
       "i=1\n"
       "while [ $i -le 6 ]; do\n"
       "  printf 'frame=%d\\nout_time_us=N/A\\nout_time=N/A\\nprogress=continue\\n' $i\n"
       "  sleep 0.5; i=$((i+1))\n"
       "done\n"
       "printf 'frame=6\\nout_time_us=600000\\nprogress=end\\n'\n"
       "printf encoded > \"$out\"\n");
  const fs::path out = out_dir / "v.mp4";
  {
    auto claim = exporter::ExportClaim::take(scripted.proc);
    ASSERT_TRUE(claim);
    auto r = exporter::run_export_ffmpeg(scripted.app, *claim,
                                         {{"-progress", "pipe:1"}, 2, out.native(), nullptr, {}, 2s});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outputPath, out.native());
  }
  EXPECT_EQ(calls().size(), 1u);
  expect_clean({"v.mp4"});
  EXPECT_EQ(slurp(out), "encoded");
}

// A graph over the inline limit runs from its script file.
TEST_F(ExportRender, ALongGraphRunsFromItsScript) {
  const fs::path red = make_av(media / "red.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path blue = make_av(media / "blue.mp4", "color=c=blue:s=64x36:r=10", 1, false);
  exporter::RenderManifest m;
  m.version = 1;
  const fs::path out = out_dir / "long-graph.mp4";
  m.output = {out.native(), 64, 36, 10};
  m.durationSec = 2;
  for (const auto& [p, at] : {std::pair{red, 0.0}, std::pair{blue, 1.0}}) {
    exporter::RenderSegment s;
    s.sourcePath = p.native();
    s.atSec = at;
    s.durSec = 1;
    m.video.push_back(s);
  }
  exporter::Preparation prep;
  exporter::ExportWorkFolder work(root / "tmp");
  prep.post_chain = "null";
  while (prep.post_chain.size() <= exporter::kMaxInlineGraph) prep.post_chain += ",null";
  auto args = exporter::export_arguments(m, prep, work);
  ASSERT_TRUE(args) << args.error();
  ASSERT_NE(std::find(args->begin(), args->end(), "-filter_complex_script"), args->end());

  auto claim = exporter::ExportClaim::take(h.proc);
  ASSERT_TRUE(claim);
  // Twenty thousand filters take FFmpeg seconds a frame, and the encoder reports no output time
  // before it has a dozen frames: the rising frame count keeps the run from being ended.
  auto r = exporter::run_export_ffmpeg(h.app, *claim, {*args, 2, out.native(), nullptr});
  ASSERT_TRUE(r) << r.error();
  int frames = 0;
  probe_frames(out, &frames);
  EXPECT_EQ(frames, 20);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// Each container of the table writes the one file the manifest names, in that container, under
// any letter case and also under a name that is all extension or at the name limit.
TEST_F(ExportRender, EachContainerWritesOneFileInItsOwnFormat) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const std::string ftyp = "ftyp";
  const struct {
    std::string name;
    std::size_t at;
    std::string magic;
  } cases[] = {
      {"film.mp4", 4, ftyp + "isom"},  {"FILM.MP4", 4, ftyp + "isom"}, {".mp4", 4, ftyp + "isom"},
      {"film.m4v", 4, ftyp + "isom"},  {"film.mov", 4, ftyp + "qt  "}, {"film.3gp", 4, ftyp + "3gp"},
      {"film.mkv", 0, "\x1a\x45\xdf\xa3"}, {"film.avi", 0, "RIFF"},   {"film.flv", 0, "FLV"},
      {"film.ts", 0, "G"},             {"film.mts", 0, "G"},           {"film.m2ts", 4, "G"},
      {std::string(251, 'n') + ".mp4", 4, ftyp + "isom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = out_dir / c.name;
    const Answer a = render(manifest({clip(src, 0, 1)}, 1, out, 64, 36, 10));
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, ok_result(out));
    expect_clean({c.name});
    EXPECT_EQ(slurp(out).substr(c.at, c.magic.size()), c.magic);
    EXPECT_TRUE(probe_streams(out).starts_with("codec_name=h264\n")) << probe_streams(out);
    fs::remove(out);
  }
}

// A manifest whose output would destroy a source, land in the program's data folder, or write
// more than one file is refused before any render starts, the sources untouched.
TEST_F(ScriptedSidecar, RefusedOutputsStartNoRenderAndKeepTheSources) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path tone = make_av(media / "tone.mkv", "color=c=red:s=64x36:r=10", 1, true);
  const std::string src_bytes = slurp(src), tone_bytes = slurp(tone);
  fs::create_symlink(src, out_dir / "link.mp4");
  fs::create_hard_link(tone, out_dir / "hard.mkv");
  fs::create_directory(out_dir / "folder.mp4");
  ASSERT_EQ(::mkfifo((out_dir / "fifo.mp4").c_str(), 0600), 0);
  const std::vector<std::string> present = names_in(out_dir);
  const fs::path data = root / "data" / "com.vexa.studio";
  fs::create_directories(data / "proxies");

  const std::string choice = "export path must end in .mp4, .m4v, .mov, .mkv, .avi, .ts, .m2ts, "
                             ".mts, .flv or .3gp: ";
  const std::string source = "export path is one of the export's own sources: ";
  const struct {
    fs::path out;
    std::string error;
  } cases[] = {
      {src, source + src.native()},
      {media / "." / "src.mp4", source + (media / "." / "src.mp4").native()},
      {out_dir / "link.mp4", source + (out_dir / "link.mp4").native()},
      {out_dir / "hard.mkv", source + (out_dir / "hard.mkv").native()},  // the audio source
      {out_dir / "folder.mp4", "export path is a folder: " + (out_dir / "folder.mp4").native()},
      {out_dir / "fifo.mp4", "export path is not a regular file: " + (out_dir / "fifo.mp4").native()},
      {"/dev/null", choice + "/dev/null"},
      {data / "proxies" / "key-720.mp4",
       "export path is inside the program's data folder: " + (data / "proxies" / "key-720.mp4").native()},
      {out_dir / "img%03d.jpg", choice + (out_dir / "img%03d.jpg").native()},
      {out_dir / "film.mpd", choice + (out_dir / "film.mpd").native()},
      {out_dir / "film.m3u8", choice + (out_dir / "film.m3u8").native()},
  };
  mode("echo video > \"$out\"; exit 0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out.native());
    json::Value m = manifest({clip(src, 0, 1)}, 1, c.out);
    m["audio"] = json::Value::array({audio(tone, 1, 1)});
    const Answer a = render(m);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error);
    // The audio is probed first; nothing renders.
    for (const std::string& line : calls()) EXPECT_EQ(line.find("-progress"), std::string::npos);
    EXPECT_EQ(names_in(out_dir), present);
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
  }
  EXPECT_EQ(slurp(src), src_bytes);
  EXPECT_EQ(slurp(tone), tone_bytes);
  EXPECT_EQ(names_in(data / "proxies"), std::vector<std::string>{});
}

// Many spellings of one file: a cancel stops the probes where they are, and the export answers
// that it was cancelled, without a render.
TEST_F(ScriptedSidecar, ACancelStopsTheAudioProbes) {
  const fs::path tone = make_av(media / "tone.mkv", "color=c=red:s=64x36:r=10", 1, true);
  json::Value m = manifest({clip(tone, 0, 1)}, 1, out_dir / "v.mp4");
  json::Value sources = json::Value::array();
  std::string spelled = media.native();
  for (int i = 0; i < 150; ++i, spelled += "/.")
    sources.push_back({{"sourcePath", spelled + "/tone.mkv"}, {"srcInSec", 0}, {"durSec", 1},
                       {"atSec", 0}, {"gain", 1}});
  m["audio"] = sources;
  mode("exit 1");

  PendingReply job = start(m);
  ASSERT_TRUE(eventually([&] { return calls().size() >= 2; }));
  const auto asked = std::chrono::steady_clock::now();
  auto c = scripted.call("cancel_export", json::Value::object());
  ASSERT_TRUE(c && c->ok);
  EXPECT_EQ(c->body, "null");
  auto a = job.wait(60s);
  ASSERT_TRUE(a);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  ASSERT_TRUE(a->ok) << a->body;
  EXPECT_EQ(a->body, kCanceled);
  const std::size_t probed = calls().size();
  EXPECT_LT(probed, 150u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls().size(), probed) << "a probe started after the answer";
  for (const std::string& line : calls()) EXPECT_EQ(line.find("-progress"), std::string::npos);
  expect_clean({});
  // No record is left, nor made before the output was checked.
  const fs::path records = root / "data" / "com.vexa.studio" / "exports";
  EXPECT_TRUE(!fs::exists(records) || names_in(records).empty());
}

// A cancel while an oversized picture is being brought to size ends that pass (which here
// would never end by itself) and starts no render.
TEST_F(ScriptedSidecar, ACancelStopsThePicturePasses) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  json::Value m = manifest({clip(src, 0, 1)}, 1, out_dir / "v.mp4");
  m["overlayElements"] = json::Value::array(
      {{{"png", base64(picture_bytes("color=c=green:s=64x64"))},
        {"transform", {{"scale", 1}, {"x", 0}, {"y", 0}, {"rotation", 0}}},
        {"atSec", 0}, {"durSec", 1}, {"z", 0}, {"baseFrac", 0.1}}});
  std::ofstream(res / "hang-fit0.png") << "";
  mode("exit 1");

  PendingReply job = start(m);
  const auto passing = [&] {
    for (const std::string& line : calls())
      if (line.find("fit0.png") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(eventually(passing));
  cancel_before_the_render(job);
  EXPECT_TRUE(eventually([] { return platform::child_counts().running == 0; }));
}

// Probes that run side by side give their answers in manifest order: the audio inputs and the
// mix are those of the manifest's sources that carry sound, in their order.
TEST_F(ExportRender, ProbesSideBySideKeepTheManifestOrder) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path tone = make_av(media / "tone.mkv", "color=c=red:s=64x36:r=10", 1, true);
  exporter::RenderManifest m = one_clip(src, out_dir / "v.mp4", 64, 36);
  exporter::Preparation expected;
  for (int i = 0; i < 13; ++i) {
    exporter::AudioSource a;
    // Sound and silence by turns, each under a spelling of its own; every third one without gain.
    const bool sound = i % 2 == 0;
    a.sourcePath = media.native() + std::string(static_cast<std::size_t>(i) + 1, '/') +
                   (sound ? "tone.mkv" : "src.mp4");
    a.durSec = 1;
    a.atSec = i * 0.05;
    a.gain = i % 3 == 2 ? 0 : 0.5 + i * 0.01;
    m.audio.push_back(a);
    if (sound && a.gain > 0) expected.usable.push_back(a);
  }
  ASSERT_GE(expected.usable.size(), 4u);
  auto claim = exporter::ExportClaim::take(h.proc);
  ASSERT_TRUE(claim);
  exporter::ExportWorkFolder work(root / "tmp"), other(root / "tmp");
  const auto prepared = exporter::prepare_export(h.app, m, work, *claim);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(*prepared);
  EXPECT_EQ((*prepared)->args, exporter::export_arguments(m, expected, other).value());
}

// What waits for a spawner place before the render: the render itself, an audio probe, the
// filter listing and a picture pass. With every place held, a cancel reaches the export where
// it waits; it answers cancelled, and nothing of it ever runs, then or once the places are
// free again.
json::Value with_picture(json::Value m, std::uint32_t side) {
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  m["overlayElements"] = json::Value::array(
      {{{"png", base64(picture_bytes("color=c=green:s=" + size))},
        {"transform", {{"scale", 1}, {"x", 0}, {"y", 0}, {"rotation", 0}}},
        {"atSec", 0}, {"durSec", 1}, {"z", 0}, {"baseFrac", 0.1}}});
  return m;
}

// One manifest for each run that waits for a place: the render alone, then with an audio
// source, with captions and with a picture to pass. The picture is made by FFmpeg, so these are
// made while there is room.
struct WaitingRuns {
  json::Value plain, sound, captions, picture;
};
WaitingRuns waiting_runs(const fs::path& media, const fs::path& out) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  WaitingRuns r;
  r.plain = ExportRender::manifest({ExportRender::clip(src, 0, 1)}, 1, out);
  r.sound = r.captions = r.plain;
  r.sound["audio"] = json::Value::array({ExportRender::audio(tone, 1, 1)});
  r.captions["captionAss"] = kCaptions;
  r.picture = with_picture(r.plain, 64);
  return r;
}

TEST_F(ScriptedSidecar, ACancelReachesAnExportWaitingForAPlace) {
  const auto [plain, sound, captions, picture] = waiting_runs(media, out_dir / "v.mp4");
  real_render();
  const struct {
    const char* name;
    json::Value manifest;
  } cases[] = {{"the render", plain},
               {"an audio probe", sound},
               {"the filter listing", captions},
               {"a picture pass", picture}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(res / "calls.log");
    {
      HeldPlaces held;
      PendingReply job = start(c.manifest);
      ASSERT_TRUE(eventually([] { return platform::child_counts().waiting == 1; }));
      auto cancel = scripted.call("cancel_export", json::Value::object());
      ASSERT_TRUE(cancel && cancel->ok);
      EXPECT_EQ(cancel->body, "null");
      auto a = job.wait(60s);
      ASSERT_TRUE(a) << "no answer while every place was taken";
      ASSERT_TRUE(a->ok) << a->body;
      EXPECT_EQ(a->body, kCanceled);
    }
    EXPECT_EQ(calls(), std::vector<std::string>{});
    expect_clean({});
    EXPECT_TRUE(exporter::ExportClaim::take(scripted.proc));  // the job was given back
  }
}

// With every running and every waiting place taken, a probe, the filter listing or a picture
// pass cannot even wait for a place: the export fails with the spawner's text instead of going
// on without the source's sound, the captions or the picture's pass.
TEST_F(ScriptedSidecar, APreparationRunThatFindsNoRoomFailsTheExport) {
  const auto [plain, sound, captions, picture] = waiting_runs(media, out_dir / "v.mp4");
  const std::string refused =
      "ffmpeg failed to start: " + std::string(platform::kTooManyChildren);
  HeldPlaces held(true);
  ASSERT_EQ(platform::child_counts().waiting, platform::kMaxWaitingSpawns);
  for (const json::Value& m : {sound, captions, picture}) {
    const Answer a = render(m);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, refused);
    expect_clean({});
  }
  EXPECT_EQ(calls(), std::vector<std::string>{});

  // The probe on its own: no answer about the source's sound at all, rather than "none".
  const exporter::RenderManifest m = audio_only({media / "tone.mp4"});
  auto claim = exporter::ExportClaim::take(scripted.proc);
  ASSERT_TRUE(claim);
  auto presence = exporter::probe_audio(scripted.app, m, *claim);
  ASSERT_FALSE(presence);
  EXPECT_EQ(presence.error(), refused);
}

// A probe whose FFmpeg never answers is ended at its limit, counted from its spawn, and its file
// counts as having no audio; a probe started beside it that has answered meanwhile keeps its
// answer while it waits to be read.
TEST_F(ScriptedSidecar, AProbeThatNeverAnswersIsEndedAtItsLimit) {
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  fs::copy_file(tone, media / "stuck.mp4");
  std::ofstream(res / "hang-stuck.mp4") << "";
  const exporter::RenderManifest m = audio_only({media / "stuck.mp4", tone});
  auto claim = exporter::ExportClaim::take(scripted.proc);
  ASSERT_TRUE(claim);
  auto presence = exporter::probe_audio(scripted.app, m, *claim, 2s);
  ASSERT_TRUE(presence) << presence.error();
  ASSERT_TRUE(*presence);
  EXPECT_EQ(**presence, (exporter::AudioPresence{{(media / "stuck.mp4").native(), false},
                                                 {tone.native(), true}}));
  EXPECT_EQ(platform::child_counts().running, 0u);
  EXPECT_EQ(calls().size(), 2u);
}

// The real FFmpeg on a live playlist reports its streams and then waits for the next segment
// for good: the probe is ended at its limit.
TEST_F(ExportRender, AProbeOfALivePlaylistIsEndedAtItsLimit) {
  const fs::path tone = make_av(media / "tone.mp4", "color=c=red:s=64x36:r=10", 1, true);
  const fs::path live = live_playlist(root / "live", VX_BINARY_DIR);
  ASSERT_FALSE(live.empty());
  const exporter::RenderManifest m = audio_only({live, tone});
  auto claim = exporter::ExportClaim::take(h.proc);
  ASSERT_TRUE(claim);
  auto presence = exporter::probe_audio(h.app, m, *claim, 3s);
  ASSERT_TRUE(presence) << presence.error();
  ASSERT_TRUE(*presence);
  EXPECT_EQ(**presence,
            (exporter::AudioPresence{{live.native(), false}, {tone.native(), true}}));
  EXPECT_EQ(platform::child_counts().running, 0u);
}

// A picture pass whose FFmpeg never ends is ended at its limit, and the picture stays as it is,
// as after a failed pass.
TEST_F(ScriptedSidecar, APicturePassThatNeverEndsIsEndedAtItsLimit) {
  const fs::path src = make_av(media / "src.mp4", "color=c=red:s=64x36:r=10", 1, false);
  std::ofstream(res / "hang-fit0.png") << "";
  exporter::RenderManifest m = one_clip(src, out_dir / "v.mp4", 160, 90);
  exporter::OverlayEl el;
  el.png = base64(picture_bytes("color=c=green:s=64x64"));
  el.transform.scale = 1;
  el.durSec = 1;
  el.baseFrac = 0.1;
  m.overlayElements = {el};
  exporter::ExportWorkFolder work(root / "tmp");
  auto built = exporter::export_inputs(m, {}, work);
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->pictures.size(), 1u);
  std::vector<std::string> args = built->args;
  auto claim = exporter::ExportClaim::take(scripted.proc);
  ASSERT_TRUE(claim);
  auto fitted = exporter::fit_pictures(scripted.app, args, built->pictures, work, *claim, 1s);
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_TRUE(*fitted);
  EXPECT_EQ(args, built->args);
  EXPECT_FALSE(fs::exists(*work.get() / "fit0.png"));
  EXPECT_EQ(platform::child_counts().running, 0u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_NE(calls()[0].find("fit0.png"), std::string::npos);
}

// In a mount namespace of its own (a forked child), with the data folder bind-mounted at
// another path, and its proxies/ at a third: the exports to those paths that would overwrite a
// proxy or plant a file, and the aliases themselves; then one through a bind mount of a folder
// outside it, which goes ahead. A line for each into `report`, or one "skip: " line.
int export_through_a_bind_mount(const fs::path& root, const fs::path& src) {
  std::ofstream report(root / "report");
  const fs::path data = root / "data" / "com.vexa.studio";
  const fs::path alias = root / "alias";
  // Blanks, which the mount table writes as "\040".
  const fs::path proxies_alias = root / "proxies alias";
  const fs::path elsewhere_alias = root / "elsewhere alias";
  if (::unshare(CLONE_NEWNS) != 0) {
    report << "skip: no mount namespace of its own here: " << std::strerror(errno) << "\n";
    return 0;
  }
  // Private first, so that the bind mounts are seen by this process alone.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(data.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((data / "proxies").c_str(), proxies_alias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((root / "elsewhere").c_str(), elsewhere_alias.c_str(), nullptr, MS_BIND, nullptr) !=
          0) {
    report << "skip: no bind mount here: " << std::strerror(errno) << "\n";
    return 0;
  }
  report << (fs::exists(alias / "proxies" / "abc-720.mp4") &&
                     fs::exists(proxies_alias / "abc-720.mp4")
                 ? "mounted"
                 : "not mounted")
         << "\n";
  Harness h{root};
  const auto export_to = [&](const fs::path& out) {
    const json::Value m = ExportRender::manifest({ExportRender::clip(src, 0, 1)}, 1, out, 64, 36, 10);
    return h.call("export_render", *json::parse(json::Value{{"manifest", m}}.dump()));
  };
  for (const fs::path& out : {alias / "proxies" / "abc-720.mp4", alias / "evil.mp4",
                              proxies_alias / "abc-720.mp4", proxies_alias / "planted.mp4"}) {
    const auto a = export_to(out);
    report << (a ? a->body : "no answer") << "\n";
  }
  // Refused by the checks, not after a render.
  report << "progress events: " << h.app.events().size() << "\n";
  const auto made = export_to(elsewhere_alias / "made.mp4");
  report << "elsewhere: " << (!made ? "no answer" : made->ok ? "made" : made->body) << "\n";
  return 0;
}

TEST(ExportBindMountDeathTest, TheDataFolderUnderASecondPathIsStillTheDataFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again from the start: it works in the folder the parent made.
  constexpr const char* where = "VX_TEST_BIND_MOUNT_ROOT";
  std::optional<TempDir> made;
  // A blank in every path below, data folder included.
  if (!std::getenv(where)) ::setenv(where, (made.emplace().path() / "bind mounts").c_str(), 1);
  const fs::path root = std::getenv(where);
  const fs::path data = root / "data" / "com.vexa.studio";
  const fs::path src = root / "src.mp4";
  if (made) {
    fs::create_directories(data / "proxies");
    for (const char* folder : {"alias", "proxies alias", "elsewhere alias", "elsewhere"})
      fs::create_directories(root / folder);
    std::ofstream(data / "proxies" / "abc-720.mp4") << "proxy";
    make_av(src, "color=c=red:s=64x36:r=10", 1, false);
  }
  EXPECT_EXIT(std::_Exit(export_through_a_bind_mount(root, src)), testing::ExitedWithCode(0), "");
  ::unsetenv(where);

  std::ifstream in(root / "report");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  if (lines[0].starts_with("skip: ")) GTEST_SKIP() << lines[0].substr(6);
  const std::string inside = "export path is inside the program's data folder: ";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mounted",
                       inside + (root / "alias" / "proxies" / "abc-720.mp4").native(),
                       inside + (root / "alias" / "evil.mp4").native(),
                       inside + (root / "proxies alias" / "abc-720.mp4").native(),
                       inside + (root / "proxies alias" / "planted.mp4").native(),
                       "progress events: 0",
                       "elsewhere: made",
                   }));
  EXPECT_EQ(slurp(data / "proxies" / "abc-720.mp4"), "proxy");
  EXPECT_EQ(names_in(data / "proxies"), std::vector<std::string>{"abc-720.mp4"});
  EXPECT_FALSE(fs::exists(data / "evil.mp4"));
  EXPECT_EQ(names_in(root / "elsewhere"), std::vector<std::string>{"made.mp4"});
}

}  // namespace
}  // namespace vx::test
