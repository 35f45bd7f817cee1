/*
 * Writes the filter-graph text for an export's audio. build_audio_mix adds one input per clip to
 * the caller's InputList and turns each clip into a chain ending at "[a{i}]". It then picks one of
 * three shapes. A single clip goes straight into the tail. With no ducked clips, or with only
 * ducked ones, every chain goes into one plain amix. Otherwise the clips without a duck, summed,
 * key one side-chain compressor per ducked clip. The tail limits the level, then trims or pads the
 * result to the requested length as "[aout]".
 */
#include "export/audio_mix.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "export/graph_text.hpp"
#include "media/ffmpeg.hpp"

namespace vx::exporter {

namespace {

// A speed that is not finite, or is zero or negative, becomes 1. This keeps the halving and
// doubling loops in tempo_filters from running forever.
double usable_speed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 1.0; }

// atempo takes 0.5..2 per filter: a larger change is a product of several.
std::string tempo_filters(double speed) {
  std::vector<double> factors;
  double rest = speed;
  // Example: speed 5 gives factors 2 and 2, then a rest of 1.25, so three atempo filters. Speed
  // 0.2 gives 0.5 and 0.5, then 0.8. The small slack keeps an exact 2 or 0.5 from being split once
  // more.
  while (rest > 2.000000001) {
    factors.push_back(2.0);
    rest /= 2.0;
  }
  while (rest < 0.499999999) {
    factors.push_back(0.5);
    rest *= 2.0;
  }
  factors.push_back(rest);
  std::string s;
  for (double f : factors) s += ",atempo=" + fixed(f, 6);
  return s;
}

// k, returned by the InputList, selects the stream to read. i is the clip's position and names the
// output, so the mixing code addresses clips by position.
std::string clip_chain(const AudioSource& c, std::size_t k, std::size_t i) {
  const double speed = usable_speed(c.speed);
  // Every clip is converted to 48 kHz planar-float stereo first, so the mixers receive matching
  // formats.
  std::string s = fill("[{}:a]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo",
                       {integer(std::uint64_t{k})});
  // Tempo filters are added only when the speed differs from 1.
  if (std::fabs(speed - 1.0) > 1e-9) s += tempo_filters(speed);
  if (c.fadeInSec > 0) s += fill(",afade=t=in:st=0:d={}", {fixed(c.fadeInSec, 3)});
  // The fade-out is placed on the clip's length on the timeline, after the tempo change.
  if (c.fadeOutSec > 0)
    s += fill(",afade=t=out:st={}:d={}",
              {fixed(std::max(c.durSec - c.fadeOutSec, 0.0), 3), fixed(c.fadeOutSec, 3)});
  // A negative start counts as 0. The start is given in whole milliseconds, and all=1 delays every
  // channel. For example, atSec 2.5 gives adelay=2500, and a start of 0 adds no delay filter.
  const std::int64_t ms = round_whole(std::max(c.atSec, 0.0) * 1000);
  if (ms > 0) s += fill(",adelay={}:all=1", {integer(ms)});
  // Gain is the last step of each chain, after placement on the timeline.
  s += fill(",volume={}[a{}]", {fixed(c.gain, 4), integer(std::uint64_t{i})});
  return s;
}

// Concatenates bracketed labels: family "a" with {0, 2} gives "[a0][a2]".
std::string labels(std::string_view family, const std::vector<std::size_t>& numbers) {
  std::string s;
  for (std::size_t n : numbers) s += fill("[{}{}]", {family, integer(std::uint64_t{n})});
  return s;
}

// With normalize=0 the sum is not scaled by the number of inputs, so the gain set on each clip
// holds in the mix.
std::string mix(std::string_view inputs, std::size_t count, std::string_view out) {
  return fill("{}amix=inputs={}:normalize=0:dropout_transition=0{}",
              {inputs, integer(std::uint64_t{count}), out});
}

// Puts ';' between chains, with none at either end, as a filter graph expects.
std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += ';';
    s += p;
  }
  return s;
}

}  // namespace

std::string build_audio_mix(InputList& inputs, std::span<const AudioSource> clips,
                            double durationSec) {
  std::vector<std::string> chains;
  std::vector<std::size_t> triggers;
  std::vector<std::size_t> ducked;
  // Each clip adds its input and chain in order. Its position then goes to ducked when it has a
  // duck value, and to triggers otherwise.
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const AudioSource& c = clips[i];
    // The input covers the source time the clip plays: its timeline length times its speed.
    const std::size_t k =
        inputs.add({"-ss", fixed(std::max(c.srcInSec, 0.0), 3), "-t",
                    fixed(std::max(c.durSec * usable_speed(c.speed), 0.0), 3), "-i",
                    media::file_arg(c.sourcePath)});
    chains.push_back(clip_chain(c, k, i));
    (c.duck ? ducked : triggers).push_back(i);
  }

  // D is the requested length, formatted once for both atrim and apad.
  const std::string D = fixed(durationSec, 3);
  // The limiter keeps peaks below 0.95. atrim cuts anything past D and apad pads with silence up
  // to D, so the output always lasts exactly durationSec.
  const std::string tail =
      fill("alimiter=limit={},atrim=end={},apad=whole_dur={}[aout]", {shortest(0.95), D, D});

  // With no clips, no input was added and an empty graph is returned.
  if (clips.empty()) return {};
  if (clips.size() == 1) return fill("{};[a0]{}", {chains[0], tail});

  // When nothing is ducked, or nothing sounds to duck against, there is no side-chain to build, so
  // every chain is mixed plainly.
  if (triggers.empty() || ducked.empty()) {
    std::vector<std::size_t> all(clips.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return fill("{};{};[amixraw]{}",
                {join(chains), mix(labels("a", all), clips.size(), "[amixraw]"), tail});
  }

  std::vector<std::string> pieces;
  // A single trigger clip keys the compressors directly. Two or more are first mixed into
  // [trigsum].
  std::string trigger = labels("a", {triggers[0]});
  if (triggers.size() >= 2) {
    pieces.push_back(mix(labels("a", triggers), triggers.size(), "[trigsum]"));
    trigger = "[trigsum]";
  }
  std::vector<std::size_t> js(ducked.size());
  for (std::size_t j = 0; j < js.size(); ++j) js[j] = j;
  // The trigger is split into one copy more than there are ducked clips. [trigmix] goes to the
  // final mix, and each [sc{j}] keys one compressor. Example: two ducked clips give
  // asplit=3[trigmix][sc0][sc1].
  pieces.push_back(fill("{}asplit={}[trigmix]{}",
                        {trigger, integer(std::uint64_t{ducked.size() + 1}), labels("sc", js)}));
  for (std::size_t j = 0; j < ducked.size(); ++j) {
    const std::size_t i = ducked[j];
    // The duck amount A is held to 0..1, and a larger A ducks deeper and longer. A=0 gives
    // threshold 0.06, ratio 4 and release 300 ms. A=1 gives threshold 0.02, ratio 12 and release
    // 600 ms.
    const double A = std::clamp(*clips[i].duck, 0.0, 1.0);
    const std::string comp =
        fill("sidechaincompress=threshold={}:ratio={}:attack=20:release={}",
             {fixed(0.06 - 0.04 * A, 4), fixed(4 + 8 * A, 2), fixed(300 + 300 * A, 0)});
    // sidechaincompress ends with the first of its inputs to end: a key padded with silence
    // keeps the ducked clip sounding after the voices stop.
    pieces.push_back(fill("[sc{1}]apad[sck{1}];[a{0}][sck{1}]{2}[ducked{1}]",
                          {integer(std::uint64_t{i}), integer(std::uint64_t{j}), comp}));
  }
  // The final amix takes the trigger copy plus every ducked output, so ducked.size()+1 inputs, and
  // feeds the limiting tail.
  return fill("{};{};{};[amixraw]{}",
              {join(chains), join(pieces),
               mix("[trigmix]" + labels("ducked", js), ducked.size() + 1, "[amixraw]"), tail});
}

}  // namespace vx::exporter
