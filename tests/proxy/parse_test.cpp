// The pure helpers of the media jobs: report and progress parsing, names, text handling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "build_settings.hpp"
#include "json/read.hpp"
#include "proxy/folder.hpp"
#include "proxy/job.hpp"
#include "proxy/naming.hpp"
#include "proxy/probe.hpp"
#include "media/output.hpp"

namespace vx::proxy {
namespace {

using media::split_lines;
using media::trim;
using text::utf8_lossy;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseClockSeconds, Forms) {
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  // Fields add up as hours, minutes and seconds: "01:02:03" is 3600 + 120 + 3 = 3723. A fourth
  // field is ignored, fewer than three fail, each field carries its own sign ("+1:-1:0" is 3600 -
  // 60 = 3540), and 1e400 overflows to infinity while 1e-400 underflows to 0.
  const Case cases[] = {
      {"1:2", std::nullopt},
      {"", std::nullopt},
      {"01:02:03", 3723},
      {"1:2:3:4", 3723},
      {"0 : 0 : 2.5", 2.5},
      {"\t00:00:05.500000\n", 5.5},
      {"0:0:.5", 0.5},
      {"0:0:5.", 5},
      {"0:0:1e1", 10},
      {"0:0:2.5E-1", 0.25},
      {"+1:-1:0", 3540},
      {"INF:0:0", kInf},
      {"0:0:Infinity", kInf},
      {"0:0:1e400", kInf},
      {"0:0:1e-400", 0},
      {"N/A:0:0", std::nullopt},
      {"0:0:", std::nullopt},
      {"0:0:1e", std::nullopt},
      {"0:0:0x10", std::nullopt},
      {"0:0:1 2", std::nullopt},
      {"0:0:.", std::nullopt},
      {"0:0:++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_clock_seconds(c.text), c.want) << c.text;
  // NaN is accepted and returned rather than refused.
  auto nan = parse_clock_seconds("0:0:nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// A 1:30.50 report whose second stream is audio with a language bracket and a title under its
// metadata.
const char* kCommentaryReport =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
    "  Duration: 00:01:30.50, start: 0.000000, bitrate: 2000 kb/s\n"
    "  Stream #0:0(und): Video: h264 (High), yuv420p, 1920x1080, 25 fps\n"
    "  Stream #0:1(eng): Audio: mp3, 44100 Hz, stereo, fltp, 192 kb/s\n"
    "    Metadata:\n"
    "      title           : Commentary\n";

TEST(ParseFfmpegInfo, DurationVideoAndAnAudioStreamWithItsTitle) {
  const ProbeResult r = parse_ffmpeg_info(kCommentaryReport);
  EXPECT_EQ(r.durationSec, 90.5);
  EXPECT_TRUE(r.hasVideo);
  // The index counts audio streams only, so "#0:1" becomes 0, and the title replaces the "eng"
  // language as the label.
  EXPECT_EQ(r.audio, (std::vector<AudioStreamInfo>{{0, "mp3", "stereo", "Commentary"}}));
  EXPECT_EQ(json::dump(json::to_out(r)),
            R"({"durationSec":90.5,"hasVideo":true,"audio":[{"index":0,"codec":"mp3",)"
            R"("channels":"stereo","label":"Commentary"}]})");
}

TEST(ParseFfmpegInfo, Labels) {
  struct Case {
    std::string report;
    std::vector<AudioStreamInfo> want;
  };
  // A label falls back to "Track N", with N the audio index plus one, when no usable bracket or
  // title exists. A bracket of nine bytes or of blank text gives no label. The codec is the whole
  // first comma part, channels the third.
  const Case cases[] = {
      // The first bracket of the stream line, when it holds 1 to 8 bytes.
      {"Stream #0:1: Audio: aac (LC), 48000 Hz, mono\n", {{0, "aac (LC)", "mono", "LC"}}},
      {"Stream #0:0(abcdefghi): Audio: opus, 48000 Hz, stereo\n"
       "Stream #0:1( ): Audio: opus, 48000 Hz, stereo\n"
       "Stream #0:2: Audio: pcm_s16le, 44100 Hz, 2 channels\n",
       {{0, "opus", "stereo", "Track 1"},
        {1, "opus", "stereo", "Track 2"},
        {2, "pcm_s16le", "2 channels", "Track 3"}}},
      // Only a title after an audio stream counts; a later one replaces it.
      {"  title : Film\n"
       "Stream #0:0: Video: h264\n"
       "  title : Picture\n"
       "Stream #0:1(fre): Audio: ac3, 48000 Hz, 5.1(side), fltp\n"
       "  title : First\n"
       "  title : Second\n"
       "  title :   \n"
       "  titled no colon\n",
       {{0, "ac3", "5.1(side)", "Second"}}},
      // Fewer than three parts: no channels.
      {"Stream #0:0: Audio: weird, 8000 Hz\n", {{0, "weird", "", "Track 1"}}},
      // Only the text up to a second ": Audio:".
      {"Stream #0:0: Audio: a, 1 Hz, mono: Audio: b, 2 Hz, stereo\n",
       {{0, "a", "mono", "Track 1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ffmpeg_info(c.report).audio, c.want) << c.report;
}

// The first usable Duration line wins. N/A and a zero duration are skipped, so the second line
// supplies 10 and 3, while with CRLF endings the first one, 4, is kept.
TEST(ParseFfmpegInfo, Durations) {
  struct Case {
    std::string report;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"nothing to see\n", std::nullopt},
      {"  Duration: N/A, start: 0\n", std::nullopt},
      {"  Duration: N/A\n  Duration: 00:00:10.00, start: 0\n", 10},
      {"  Duration: 00:00:00.00, start: 0\n  Duration: 00:00:03.00\n", 3},
      {"  Duration: 00:00:04.00\r\n  Duration: 00:00:09.00\r\n", 4},
      {"\u00a0Duration: 00:00:01.25,\u3000\n", 1.25},
      {"x Duration: 00:00:01.00\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_ffmpeg_info(c.report).durationSec, c.want) << c.report;
  // An infinite duration becomes an absent durationSec, written as null.
  EXPECT_EQ(json::dump(json::to_out(parse_ffmpeg_info("Duration: inf:0:0\n"))),
            R"({"durationSec":null,"hasVideo":false,"audio":[]})");
}

TEST(ParseFfmpegInfo, StreamKinds) {
  // A title after a Data stream is not an audio label, and an attached picture still counts as
  // video.
  const ProbeResult r = parse_ffmpeg_info(
      "Stream #0:0: Data: bin_data\n"
      "  title : Not audio\n"
      "Stream #0:1: Video: png, rgb24, 600x600 (attached pic)\n");
  EXPECT_TRUE(r.hasVideo);
  EXPECT_TRUE(r.audio.empty());
}

TEST(AudioStreamInfo, ReadsObjectOrFourElementArray) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads as {1, "aac", "mono", "eng"}
  };
  // Both forms give {1, "aac", "mono", "eng"}, with the array in field order index, codec,
  // channels, label; unknown object fields such as "extra" are ignored, while a missing label, a
  // wrong array length or a negative index fails.
  const Case cases[] = {
      {R"({"label":"eng","index":1,"codec":"aac","channels":"mono","extra":null})", ""},
      {R"([1,"aac","mono","eng"])", ""},
      {R"([1,"aac","mono"])", "invalid length 3, expected struct AudioStreamInfo with 4 elements"},
      {R"([1,"aac","mono","eng",5])", "invalid length 5, expected fewer elements in array"},
      {R"({"index":1,"codec":"aac","channels":"mono"})", "missing field `label`"},
      {R"({"index":-1,"codec":"aac","channels":"mono","label":"x"})",
       "invalid value: integer `-1`, expected u32"},
      {R"("aac")", "invalid type: string \"aac\", expected struct AudioStreamInfo"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto r = json::read_value<AudioStreamInfo>(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, (AudioStreamInfo{1, "aac", "mono", "eng"}));
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

TEST(ProgressLine, Forms) {
  struct Case {
    std::string_view line;
    std::optional<std::int64_t> want;
  };
  // out_time_us takes an integer with one optional sign and spaces around it, across the full
  // int64 range; 2^63 overflows and fails. out_time goes through the clock parser: 5.5 s becomes
  // 5500000, "-00:00:01" gives +1 s because the sign only negates the zero hours, a huge clock
  // saturates at the int64 maximum and NaN gives 0.
  const Case cases[] = {
      {"out_time_us=1500000", 1500000},
      {"out_time_us= +42 ", 42},
      {"out_time_us=-5000000", -5000000},
      {"out_time_us=-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"out_time_us=9223372036854775808", std::nullopt},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"out_time_us=+", std::nullopt},
      {"out_time_us=+-1", std::nullopt},
      {"out_time_us=1.5", std::nullopt},
      {"out_time=00:00:05.500000", 5500000},
      {"out_time=-00:00:01.000000", 1000000},  // the sign belongs to the hours
      {"out_time=N/A", std::nullopt},
      {"out_time=99999999999:0:0", std::numeric_limits<std::int64_t>::max()},
      {"out_time=0:0:nan", 0},
      {"out_time_ms=1500000", std::nullopt},
      {" out_time_us=1", std::nullopt},
      {"progress=end", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.want) << c.line;
}

TEST(ProgressMeter, SendsOnlyWhenThePercentMovesByHalfAPoint) {
  // The total is 10 s, so 40000 us is 0.04 s, 0.4 percent, under half a point past the 0 sent
  // last, and is held back. 50000 us reaches 0.5 and is sent. 12 s is clamped to 100 percent with
  // ETA 0, but outTimeSec keeps 12.
  ProgressMeter m("k", 10);
  auto first = m.step(0, 0.1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->percent, 0);
  EXPECT_EQ(first->etaSec, -1);
  EXPECT_FALSE(m.step(40000, 0.2));  // 0.4 percent
  auto half = m.step(50000, 0.3);
  ASSERT_TRUE(half);
  EXPECT_DOUBLE_EQ(half->percent, 0.5);
  auto over = m.step(12000000, 2.0);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->percent, 100);
  EXPECT_EQ(over->outTimeSec, 12);
  EXPECT_EQ(over->etaSec, 0);
  EXPECT_EQ(json::dump(json::to_out(*over)),
            R"({"key":"k","percent":100.0,"outTimeSec":12.0,"totalSec":10.0,"etaSec":0.0})");
}

TEST(ProgressMeter, TheEndIsReportedOnce) {
  ProgressMeter m("k", 10);
  ASSERT_TRUE(m.step(9960000, 1.0));  // 99.6
  // Reaching 100 is always sent; after that nothing more is sent, not even a lower 99.9.
  auto end = m.step(10000000, 1.1);   // 100: less than half a point on, still sent
  ASSERT_TRUE(end);
  EXPECT_EQ(end->percent, 100);
  EXPECT_FALSE(m.step(10500000, 1.2));  // 100 again
  EXPECT_FALSE(m.step(9990000, 1.3));   // 99.9
}

TEST(ProgressMeter, EtaNeedsMoreThanHalfASecondOfBothElapsedAndOutputTime) {
  struct Case {
    std::int64_t us;
    double elapsed, eta;
  };
  // ETA is -1 unless both output time and elapsed time exceed 0.5 s. For 2 s of output in 1 s of
  // wall time, the rate is 2, so the remaining 8 s of a 10 s total take 4 s.
  for (const Case& c : {Case{400000, 5.0, -1}, Case{500000, 5.0, -1}, Case{5000000, 0.5, -1},
                        Case{2000000, 1.0, 4.0}}) {
    ProgressMeter m("k", 10);
    auto p = m.step(c.us, c.elapsed);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->etaSec, c.eta) << c.us << " " << c.elapsed;
  }
}

TEST(ProgressMeter, WithoutATotalEveryMeasurementIsSentAsMinusOne) {
  // With a total of zero or below, every step is sent, even a repeat. Percent and ETA are -1,
  // outTimeSec is clamped to at least 0, and totalSec is passed through.
  for (double total : {0.0, -3.0}) {
    ProgressMeter m("k", total);
    for (std::int64_t us : {0, 10, 10, -5000000, 9000000}) {
      auto p = m.step(us, 5.0);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->percent, -1);
      EXPECT_EQ(p->etaSec, -1);
      EXPECT_GE(p->outTimeSec, 0);
      EXPECT_EQ(p->totalSec, total);
    }
  }
}

TEST(Slug, ReplacesEveryOtherCharacterByOneDash) {
  struct Case {
    std::string_view text, slug, or_media;
  };
  // Each code point outside ASCII letters, digits, '_' and '-' becomes one dash, so the two-byte é
  // yields one dash. slug_name_or_media alone turns an empty slug into "media".
  const Case cases[] = {
      {"Clip (1).mov-1234", "Clip--1--mov-1234", "Clip--1--mov-1234"},
      {"\u00e9-5", "--5", "--5"},
      {"\u65e5\u672c\U0001F3AC", "---", "---"},
      {"a_b-C9", "a_b-C9", "a_b-C9"},
      {"../x/y", "---x-y", "---x-y"},
      {"", "", "media"},
      {" ", "-", "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slug_proxy_key(c.text), c.slug) << c.text;
    EXPECT_EQ(slug_name_or_media(c.text), c.or_media) << c.text;
  }
}

TEST(ProxyNames, HeightsBitratesAndFileNames) {
  struct Case {
    std::uint32_t requested, height;
    std::string_view bitrate;
  };
  // Requests up to 720, including 0, give 720 at 2500k; anything above, up to the u32 maximum,
  // gives 1080 at 5000k.
  for (const Case& c :
       {Case{0, 720, "2500k"}, Case{480, 720, "2500k"}, Case{720, 720, "2500k"},
        Case{721, 1080, "5000k"}, Case{2160, 1080, "5000k"}, Case{4294967295u, 1080, "5000k"}}) {
    EXPECT_EQ(proxy_height(c.requested), c.height) << c.requested;
    EXPECT_EQ(proxy_video_bitrate(c.requested), c.bitrate) << c.requested;
  }
  EXPECT_EQ(proxy_file_name("clip 01", 1080), "clip-01-1080.mp4");
  // An empty key slugs to "media", and 480 rounds up to 720.
  EXPECT_EQ(proxy_file_name("", 480), "media-720.mp4");
  EXPECT_EQ(unsuffixed_proxy_name("clip 01"), "clip-01.mp4");
  EXPECT_EQ(proxy_work_name("clip-01-720.mp4"), "clip-01-720.part.mp4");
  EXPECT_EQ(track_file_name("talk-77", 2), "talk-77-a2.flac");
  // Each track work name carries a fresh ".part-" suffix, so two calls differ, yet is_own_file
  // still claims it for its slug.
  const std::string w1 = track_work_name("talk-77", 2), w2 = track_work_name("talk-77", 2);
  EXPECT_NE(w1, w2);
  EXPECT_TRUE(w1.starts_with("talk-77-a2.part-") && w1.ends_with(".flac")) << w1;
  EXPECT_TRUE(is_own_file("talk-77", w1)) << w1;
}

TEST(ProxyNames, OwnFilesOfASlugAndNoOtherKeys) {
  struct Case {
    std::string_view name;
    bool own;
  };
  // A name is own only as the exact slug followed by a known ending: "-720" or "-1080", optionally
  // ".part", then ".mp4"; a bare ".mp4"; or "-aN" with N given, then ".flac" or ".part-" and a
  // suffix like 00ff. "clip-10" is not "clip-1", and 480, an empty or "XY" suffix, or any extra
  // trailing text are refused.
  const Case cases[] = {
      // clang-format off
      {"clip-1-720.mp4", true},          {"clip-1-1080.mp4", true},
      {"clip-1.mp4", true},              {"clip-1-720.part.mp4", true},
      {"clip-1-1080.part.mp4", true},    {"clip-1-a0.flac", true},
      {"clip-1-a12.flac", true},         {"clip-1-a3.part-00ff.flac", true},
      {"clip-10-720.mp4", false},        {"clip-100.mp4", false},
      {"clip-10-a0.flac", false},        {"clip-1-480.mp4", false},
      {"clip-1-a.flac", false},          {"clip-1-a0.flac.bak", false},
      {"clip-1-a0.part-.flac", false},   {"clip-1-a0.part-XY.flac", false},
      {"clip-1-720.mp4.tmp", false},     {"clip-1", false},
      {"clip-1-notes.txt", false},       {"xclip-1-720.mp4", false},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_file("clip-1", c.name), c.own) << c.name;
}

TEST(FileStem, LastComponentWithoutItsFinalExtension) {
  struct Case {
    std::string_view path;
    std::optional<std::string> stem;
  };
  // A trailing slash or "." is passed over to reach "sub". A name of only a dot and extension
  // stays whole, ".." before "mov" leaves ".", and a root, an empty path, "." or ".." give
  // nothing.
  const Case cases[] = {
      {"/clips/Holiday 2024.final.mov", "Holiday 2024.final"},
      {"clip", "clip"},
      {"/clips/.mov", ".mov"},
      {"/clips/..mov", "."},
      {"/clips/name.", "name"},
      {"/clips/sub/", "sub"},
      {"/clips/sub/.", "sub"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/clips/..", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

TEST(ProxyArgs, TheFullArgumentList) {
  // clang-format off
  std::vector<std::string> want = {
      "-y", "-hide_banner", "-loglevel", "error", "-i", "file:-in put.mov", "-map", "0:v:0",
      "-map", "0:a:0?", "-vf", "scale=-2:1080", "-c:v", std::string(build::h264_encoder)};
  // The preset is added only when the build's encoder is libx264.
  if (build::h264_encoder == "libx264") want.insert(want.end(), {"-preset", "veryfast"});
  want.insert(want.end(), {"-pix_fmt", "yuv420p", "-b:v", "5000k", "-c:a", "aac", "-b:a", "128k",
                           "-movflags", "+faststart", "-progress", "pipe:1", "-nostats",
                           "file:/p/k-1080.part.mp4"});
  // clang-format on
  EXPECT_EQ(proxy_args("-in put.mov", 1081, "/p/k-1080.part.mp4"), want);
  // Index 5 is the input after "-i", and index 11 the "-vf" value, where height 0 gives 720.
  EXPECT_EQ(proxy_args("concat:a|b", 0, "o")[5], "file:concat:a|b");
  EXPECT_EQ(proxy_args("x", 0, "o")[11], "scale=-2:720");
}

TEST(Text, LossyUtf8AndUnicodeTrim) {
  struct Case {
    std::string_view bytes, text;
  };
  // Invalid bytes become U+FFFD. A sequence cut short gives one replacement, while an overlong
  // form and an encoded surrogate give one per byte, two and three.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},                  // cut short: one replacement
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xe2\x82\xac \xf0\x9f\x8e\xac", "\u20ac \U0001F3AC"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  // trim removes Unicode whitespace at both ends, such as no-break, ideographic and thin spaces
  // and CR LF, and leaves letters like é alone.
  EXPECT_EQ(trim(" \t\u00a0x y\u3000\u2009\r\n"), "x y");
  EXPECT_EQ(trim("\u00e9"), "\u00e9");
  EXPECT_EQ(trim("\u2003"), "");
  // Lines split on LF, a CR is dropped only before an LF, so a final lone CR stays, and empty
  // lines are kept.
  EXPECT_EQ(split_lines("a\r\nb\n\nc\r"), (std::vector<std::string_view>{"a", "b", "", "c\r"}));
}

}  // namespace
}  // namespace vx::proxy
