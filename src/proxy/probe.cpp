/*
 * Reads FFmpeg's "-i" report into a ProbeResult and writes results as JSON. probe_media runs
 * FFmpeg with an input and no output, ignores its exit code, and hands the lossily decoded stderr
 * text to parse_ffmpeg_info. That function scans the report line by line for the first usable
 * duration, the stream lines, and titles that follow audio streams. The duration goes through
 * parse_clock_seconds, which uses a local float reader: it accepts only its written grammar and
 * then takes the value from std::from_chars.
 */
#include "proxy/probe.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "media/ffmpeg.hpp"
#include "media/run.hpp"
#include "media/output.hpp"

namespace vx::proxy {

const json::Record<AudioStreamInfo>& AudioStreamInfo::record() {
  using json::Absent;
  // All four fields are Required, so reading an AudioStreamInfo back, as split_audio's argument,
  // fails when any one is missing.
  static constexpr std::array<json::Field<AudioStreamInfo>, 4> fields{{
      {"index", Absent::Required, json::member<&AudioStreamInfo::index>},
      {"codec", Absent::Required, json::member<&AudioStreamInfo::codec>},
      {"channels", Absent::Required, json::member<&AudioStreamInfo::channels>},
      {"label", Absent::Required, json::member<&AudioStreamInfo::label>},
  }};
  static const json::Record<AudioStreamInfo> rec{"struct AudioStreamInfo", fields};
  return rec;
}

void to_json(json::Out& j, const AudioStreamInfo& s) {
  j = json::Out{
      {"index", s.index}, {"codec", s.codec}, {"channels", s.channels}, {"label", s.label}};
}

void to_json(json::Out& j, const ProbeResult& r) {
  j = json::Out::object();
  // JSON has no NaN or infinity, so a non-finite duration is written as null, the same as an
  // absent one.
  if (r.durationSec && std::isfinite(*r.durationSec))
    j["durationSec"] = *r.durationSec;
  else
    j["durationSec"] = nullptr;
  j["hasVideo"] = r.hasVideo;
  j["audio"] = json::to_out(r.audio);
}

namespace {

// `word` must already be lowercase; only `s` is folded, and only ASCII letters.
bool starts_with_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The float grammar: [+-] (inf | infinity | nan | digits [. digits] | . digits) [e [+-] digits],
// letters in any case. The whole text must match.
std::optional<double> read_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // The words are matched by exact length, so "info" or "nanx" fall through to the digit grammar
  // and are refused there. The sign is dropped for "nan".
  if (s.size() == 3 && starts_with_ci(s, "inf"))
    return sign * std::numeric_limits<double>::infinity();
  if (s.size() == 8 && starts_with_ci(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (s.size() == 3 && starts_with_ci(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // An empty text or a lone "." has no digits and is refused; "5." and ".5" both pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  double v = 0;
  // Reads the sign-stripped text, which the checks above have already confirmed in full; the sign
  // is applied afterwards.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small zero, as a correctly rounded reading gives.
    const std::string_view mant = s.substr(0, mantissa_end);
    const auto first_nonzero = mant.find_first_of("123456789");
    if (first_nonzero == std::string_view::npos) return sign * 0.0;
    const auto dot = mant.find('.');
    // The decimal magnitude counts the integer digits from the first non-zero one, and is negative
    // for leading fractional zeros. Example "12.5e400": dot 2, first 0, magnitude 2, plus 400 is
    // positive, giving infinity. "0.001e-400": 1 - 4 + 1 = -2, plus -400, giving zero.
    long long magnitude =
        static_cast<long long>(dot == std::string_view::npos ? mant.size() : dot) -
        static_cast<long long>(first_nonzero);
    if (dot != std::string_view::npos && first_nonzero > dot) ++magnitude;
    long long exp = 0;
    if (mantissa_end < s.size()) {
      std::string_view e = s.substr(mantissa_end + 1);
      const bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      // The exponent is capped at one billion so that a very long exponent cannot overflow long
      // long.
      for (char c : e) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000);
      if (eneg) exp = -exp;
    }
    return magnitude + exp > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return sign * v;
}

// Gives an empty view rather than letting substr throw when `pos` is past the end.
std::string_view after(std::string_view s, std::size_t pos) {
  return pos >= s.size() ? std::string_view{} : s.substr(pos);
}

// The n-th ','-separated part (0-based), if there is one.
std::optional<std::string_view> comma_part(std::string_view s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    s = s.substr(comma + 1);
  }
  return s.substr(0, s.find(','));
}

// Takes the text in the first parentheses, so "Stream #0:1(eng): Audio: ..." gives "eng". An empty
// text, a text longer than 8 characters, or no parentheses gives a 1-based "Track N": index 0
// becomes "Track 1".
std::string stream_label(std::string_view stream, std::uint32_t index) {
  const auto open = stream.find('(');
  if (open != std::string_view::npos) {
    const auto close = stream.find(')', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view inner = media::trim(stream.substr(open + 1, close - open - 1));
      if (!inner.empty() && inner.size() <= 8) return std::string(inner);
    }
  }
  return "Track " + std::to_string(index + 1);
}

}  // namespace

// Each of the first two parts must end at a colon; the third runs to the next colon or to the end.
// Example: "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
std::optional<double> parse_clock_seconds(std::string_view text) {
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto colon = text.find(':');
    if (i < 2 && colon == std::string_view::npos) return std::nullopt;
    auto x = read_float(media::trim(text.substr(0, colon)));
    if (!x) return std::nullopt;
    v[i] = *x;
    text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  }
  const double hours = v[0], minutes = v[1], seconds = v[2];
  return (minutes * 60.0 + hours * 3600.0) + seconds;
}

ProbeResult parse_ffmpeg_info(std::string_view report) {
  constexpr std::string_view kDuration = "Duration:";
  constexpr std::string_view kStream = "Stream #";
  constexpr std::string_view kAudio = ": Audio:";
  constexpr std::string_view kVideo = ": Video:";
  ProbeResult r;
  bool last_was_audio = false;
  for (std::string_view raw : media::split_lines(report)) {
    const std::string_view line = media::trim(raw);
    // Only the part before the first comma is read, e.g. " 00:01:30.00, start: ..." gives 90. A
    // value that does not read, or is zero or less, leaves durationSec empty, so a later Duration
    // line can still set it.
    if (!r.durationSec && line.starts_with(kDuration)) {
      const std::string_view rest = line.substr(kDuration.size());
      if (auto v = parse_clock_seconds(media::trim(rest.substr(0, rest.find(',')))); v && *v > 0)
        r.durationSec = *v;
    }
    // The stream marker may appear after other text on the line, so it is searched for anywhere,
    // and the stream text starts at the marker.
    if (const auto at = line.find(kStream); at != std::string_view::npos) {
      const std::string_view stream = line.substr(at);
      if (const auto a = stream.find(kAudio); a != std::string_view::npos) {
        std::string_view part = after(stream, a + kAudio.size());
        // Cut at any further ": Audio:" so that only this stream's description is read.
        part = part.substr(0, part.find(kAudio));
        AudioStreamInfo s;
        // The index counts the audio streams seen so far, matching FFmpeg's "0:a:N" numbering
        // rather than the stream's overall number.
        s.index = static_cast<std::uint32_t>(r.audio.size());
        s.codec = std::string(media::trim(part.substr(0, part.find(','))));
        if (auto ch = comma_part(part, 2)) s.channels = std::string(media::trim(*ch));
        s.label = stream_label(stream, s.index);
        r.audio.push_back(std::move(s));
        last_was_audio = true;
      } else {
        if (stream.find(kVideo) != std::string_view::npos) r.hasVideo = true;
        last_was_audio = false;
      }
      // A stream line is never also read as a title.
      continue;
    }
    // A title after an audio stream names that stream; the container's own title (before any
    // stream) and a video stream's title do not.
    if (last_was_audio && line.starts_with("title")) {
      if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        const std::string_view title = media::trim(line.substr(colon + 1));
        if (!title.empty()) r.audio.back().label = std::string(title);
      }
    }
  }
  return r;
}

Result<ProbeResult> probe_media(App& app, std::string path) {
  auto cmd = media::ffmpeg_command(app);
  if (!cmd) return fail(std::move(cmd.error()));
  auto input = media::input_path(path);
  if (!input) {
    // A path that exists but is not a regular file, such as a folder, is an error; the other
    // refusals give the empty result.
    if (input.error().reason == platform::LocalFileRefusal::Reason::NotRegular)
      return fail(step_error("probe failed", input.error().text));
    // Nothing readable there: FFmpeg's report would name no stream either.
    return ProbeResult{};
  }
  cmd->add_arg("-hide_banner").add_arg("-i").add_arg(media::file_arg(*input));
  auto done = platform::run_child_to_completion(*cmd, media::kProbeLimit);
  if (!done) return fail(step_error("probe failed", done.error()));
  // Lossy decoding keeps bytes that are not valid UTF-8, for example in file names or titles, from
  // failing the probe.
  return parse_ffmpeg_info(vx::text::utf8_lossy(done->stderr_text));
}

}  // namespace vx::proxy
