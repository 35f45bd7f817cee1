// The audio mix: golden graph text and inputs for its three forms, and ducking measured on the
// real FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "export/audio_mix.hpp"
#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"
#include "support/with.hpp"

namespace vx::exporter {
namespace {

AudioSource clip(std::string path, double at, double dur) {
  AudioSource a;
  a.sourcePath = std::move(path);
  a.atSec = at;
  a.durSec = dur;
  a.gain = 1;
  return a;
}

using test::with;

const std::string kFormat = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

TEST(AudioMix, GoldenGraphs) {
  const struct {
    const char* name;
    std::size_t inputs_before;
    std::vector<AudioSource> clips;
    double D;
    std::string graph;
  } cases[] = {
      {"one clip: straight to the tail", 3, {clip("/a.wav", 0, 12.5)}, 12.5,
       "[3:a]" + kFormat +
           ",volume=1.0000[a0];[a0]alimiter=limit=0.95,atrim=end=12.500,apad=whole_dur=12.500[aout]"},
      {"a ducked clip alone is never ducked", 0,
       {with(clip("/a.wav", 0.0004, 2), [](auto& a) { a.duck = 1; })}, 2,
       "[0:a]" + kFormat +
           ",volume=1.0000[a0];[a0]alimiter=limit=0.95,atrim=end=2.000,apad=whole_dur=2.000[aout]"},
      {"two clips, no ducking: tempo split, fades on the timeline length, delay", 0,
       {with(clip("/a.wav", 2, 4),
             [](auto& a) {
               a.speed = 5;
               a.fadeInSec = 0.5;
               a.fadeOutSec = 1;
               a.gain = 0.8;
             }),
        with(clip("/b.wav", 1.0625, 3),
             [](auto& a) {
               a.speed = 0.2;
               a.fadeOutSec = 9;
             })},
       6,
       "[0:a]" + kFormat +
           ",atempo=2.000000,atempo=2.000000,atempo=1.250000,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=3.000:d=1.000,adelay=2000:all=1,volume=0.8000[a0];"
           "[1:a]" + kFormat +
           ",atempo=0.500000,atempo=0.500000,atempo=0.800000,afade=t=out:st=0.000:d=9.000,"
           "adelay=1063:all=1,volume=1.0000[a1];"
           "[a0][a1]amix=inputs=2:normalize=0:dropout_transition=0[amixraw];"
           "[amixraw]alimiter=limit=0.95,atrim=end=6.000,apad=whole_dur=6.000[aout]"},
      {"all ducked: mixed without ducking; speed 2 and 0.5 are single factors", 0,
       {with(clip("/a.wav", 0, 1), [](auto& a) { a.duck = 0.5; a.speed = 2; }),
        with(clip("/b.wav", 0, 1), [](auto& a) { a.duck = 0.5; a.speed = 0.5; })},
       1,
       "[0:a]" + kFormat + ",atempo=2.000000,volume=1.0000[a0];[1:a]" + kFormat +
           ",atempo=0.500000,volume=1.0000[a1];"
           "[a0][a1]amix=inputs=2:normalize=0:dropout_transition=0[amixraw];"
           "[amixraw]alimiter=limit=0.95,atrim=end=1.000,apad=whole_dur=1.000[aout]"},
      {"one trigger, two ducked (clamped below 0 and above 1)", 0,
       {clip("/v.wav", 0, 2), with(clip("/m.wav", 0, 2), [](auto& a) { a.duck = -1; }),
        with(clip("/n.wav", 0, 2), [](auto& a) { a.duck = 2; })},
       2,
       "[0:a]" + kFormat + ",volume=1.0000[a0];[1:a]" + kFormat + ",volume=1.0000[a1];[2:a]" +
           kFormat +
           ",volume=1.0000[a2];"
           "[a0]asplit=3[trigmix][sc0][sc1];"
           "[sc0]apad[sck0];[a1][sck0]sidechaincompress=threshold=0.0600:ratio=4.00:attack=20:release=300[ducked0];"
           "[sc1]apad[sck1];[a2][sck1]sidechaincompress=threshold=0.0200:ratio=12.00:attack=20:release=600[ducked1];"
           "[trigmix][ducked0][ducked1]amix=inputs=3:normalize=0:dropout_transition=0[amixraw];"
           "[amixraw]alimiter=limit=0.95,atrim=end=2.000,apad=whole_dur=2.000[aout]"},
      {"two triggers summed; labels count clips, not inputs", 5,
       {with(clip("/m.wav", 0, 2), [](auto& a) { a.duck = 0.5; }), clip("/v.wav", 0, 2),
        clip("/w.wav", 0, 2)},
       2,
       "[5:a]" + kFormat + ",volume=1.0000[a0];[6:a]" + kFormat + ",volume=1.0000[a1];[7:a]" +
           kFormat +
           ",volume=1.0000[a2];"
           "[a1][a2]amix=inputs=2:normalize=0:dropout_transition=0[trigsum];"
           "[trigsum]asplit=2[trigmix][sc0];"
           "[sc0]apad[sck0];[a0][sck0]sidechaincompress=threshold=0.0400:ratio=8.00:attack=20:release=450[ducked0];"
           "[trigmix][ducked0]amix=inputs=2:normalize=0:dropout_transition=0[amixraw];"
           "[amixraw]alimiter=limit=0.95,atrim=end=2.000,apad=whole_dur=2.000[aout]"},
      {"speed 0 and -1 play at 1; a speed within 1e-9 of 1 adds no tempo", 0,
       {with(clip("/a.wav", 0, 2), [](auto& a) { a.speed = 0; }),
        with(clip("/b.wav", 0, 2), [](auto& a) { a.speed = -1; }),
        with(clip("/c.wav", 0, 2), [](auto& a) { a.speed = 1 + 1e-10; })},
       2,
       "[0:a]" + kFormat + ",volume=1.0000[a0];[1:a]" + kFormat + ",volume=1.0000[a1];[2:a]" +
           kFormat +
           ",volume=1.0000[a2];"
           "[a0][a1][a2]amix=inputs=3:normalize=0:dropout_transition=0[amixraw];"
           "[amixraw]alimiter=limit=0.95,atrim=end=2.000,apad=whole_dur=2.000[aout]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    InputList inputs(args);
    for (std::size_t i = 0; i < c.inputs_before; ++i) inputs.add({"-i", "x"});
    EXPECT_EQ(build_audio_mix(inputs, c.clips, c.D), c.graph);
    EXPECT_EQ(inputs.next_index(), c.inputs_before + c.clips.size());
  }
}

TEST(AudioMix, InputsCoverTheSourceTimeAsFiles) {
  std::vector<std::string> args;
  InputList inputs(args);
  build_audio_mix(inputs,
                  std::vector<AudioSource>{
                      with(clip("/a b.wav", 0, 4), [](auto& a) { a.speed = 1.5; a.srcInSec = 2.25; }),
                      with(clip("-x.wav", 0, 3), [](auto& a) { a.speed = 0; a.srcInSec = -1; }),
                      with(clip("concat:a|b", 0, -2), [](auto& a) { a.speed = -1; })},
                  4);
  const std::vector<std::string> want{
      "-ss", "2.250", "-t", "6.000", "-i", "file:/a b.wav",
      "-ss", "0.000", "-t", "3.000", "-i", "file:-x.wav",
      "-ss", "0.000", "-t", "0.000", "-i", "file:concat:a|b"};
  EXPECT_EQ(args, want);
}

// RMS of the band around `hz` of a mono 48 kHz render, between two times.
class DuckingOnFFmpeg : public ::testing::Test {
 protected:
  test::TempDir dir;

  std::string tone(const char* name, int hz, double seconds) {
    const auto p = dir / (std::string(name) + ".wav");
    const auto r = test::run_ffmpeg({"-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000",
                                     "-t", std::to_string(seconds), "file:" + p.native()});
    EXPECT_EQ(r.code, 0) << r.err;
    return p.native();
  }

  // The mix rendered, then the music's band kept: its samples.
  std::vector<float> music_band(const std::vector<AudioSource>& clips, double D, int hz) {
    std::vector<std::string> args;
    InputList inputs(args);
    const std::string graph = build_audio_mix(inputs, clips, D);
    const auto mix = dir / "mix.wav";
    const auto r = test::run_graph(dir.path(), args, graph, "[aout]", {"file:" + mix.native()});
    EXPECT_EQ(r.code, 0) << r.err << graph;
    const auto raw = dir / "band.f32";
    const auto b = test::run_ffmpeg({"-i", "file:" + mix.native(), "-af",
                                     "bandpass=f=" + std::to_string(hz) + ":width_type=q:w=8",
                                     "-ac", "1", "-ar", "48000", "-f", "f32le",
                                     "file:" + raw.native()});
    EXPECT_EQ(b.code, 0) << b.err;
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> s;
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) s.push_back(v);
    return s;
  }

  static double rms(const std::vector<float>& s, double from, double to) {
    const auto a = static_cast<std::size_t>(from * 48000);
    const auto b = std::min(s.size(), static_cast<std::size_t>(to * 48000));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double{s[i]} * s[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
  }
};

TEST_F(DuckingOnFFmpeg, MusicDipsOnlyWhileTheSpeechSounds) {
  const std::string music = tone("music", 1000, 6);
  const std::string speech = tone("speech", 300, 2);
  const AudioSource voice = clip(speech, 2, 2);
  const AudioSource plain = clip(music, 0, 6);
  const AudioSource ducked = with(plain, [](auto& a) { a.duck = 1; });

  const auto with_duck = music_band({voice, ducked}, 6, 1000);
  const auto without = music_band({voice, plain}, 6, 1000);
  ASSERT_GE(with_duck.size(), 6u * 48000 - 10);
  ASSERT_GE(without.size(), 6u * 48000 - 10);

  const double inside = rms(with_duck, 2.5, 3.8);
  const double outside = rms(with_duck, 0.5, 1.8);
  const double inside_plain = rms(without, 2.5, 3.8);
  const double outside_plain = rms(without, 0.5, 1.8);
  ASSERT_GT(outside, 0.01);
  // Lowered by more than 6 dB under the speech, at its own level before it.
  EXPECT_LT(inside, outside / 2);
  EXPECT_NEAR(outside, outside_plain, outside_plain * 0.1);
  // And back again once the speech has ended: the compressor outlives its key.
  EXPECT_NEAR(rms(with_duck, 4.8, 5.9), outside, outside * 0.1);
  // Without `duck` the music keeps its level throughout.
  EXPECT_NEAR(inside_plain, outside_plain, outside_plain * 0.1);
  // The tail cut or padded the mix to the manifest's length.
  EXPECT_NEAR(static_cast<double>(with_duck.size()) / 48000, 6, 0.05);
}

}  // namespace
}  // namespace vx::exporter
