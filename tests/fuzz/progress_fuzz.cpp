// FFmpeg's "-progress" output as the export and the proxy job read it: any line gives a time or
// nothing, the two readers agree where their formats are the same, well-formed times read back
// exactly, and no time makes a progress event leave its range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "export/run.hpp"
#include "fuzz/driver.hpp"
#include "media/output.hpp"
#include "proxy/job.hpp"

namespace vx {
namespace {

const std::array<std::string_view, 3> kBlocks{
    "frame=48\nfps=0.00\nstream_0_0_q=28.0\nbitrate=N/A\ntotal_size=48\nout_time_us=1600000\n"
    "out_time_ms=1600000\nout_time=00:00:01.600000\ndup_frames=0\ndrop_frames=0\nspeed=3.19x\n"
    "progress=continue\n",
    "frame=0\nout_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\nprogress=continue\n",
    "out_time_us=-9223372036854775808\nout_time=-00:00:00.040000\r\nout_time=99:59:59.999999\n"
    "progress=end\n",
};

constexpr std::array<std::string_view, 24> kTokens{
    "out_time_us=", "out_time=", "out_time_ms=", "progress=end", "\n", "\r\n", " ", "\t",
    "\xC2\xA0", "\xE2\x80\x83", ":", ".", "-", "+", "0", "9", "59", "N/A",
    "9223372036854775807", "9223372036854775808", "00:00:01.5", "1e9", "\xFF", "="};

std::string_view pick_space(fuzz::Rng& rng) {
  static constexpr std::array<std::string_view, 4> kSpace{"", " ", "\t ", "\xE2\x80\x83"};
  return rng.pick(std::span<const std::string_view>(kSpace));
}

// A line FFmpeg could write, and the microseconds it stands for; the proxy reader trims no
// white space before the key, so such a line is the export's alone.
struct Known {
  std::string line;
  std::int64_t us;
  bool both;
};

Known well_formed(fuzz::Rng& rng) {
  const std::string_view lead = rng.one_in(4) ? pick_space(rng) : "";
  const std::string_view around = pick_space(rng);
  if (rng.one_in(2)) {
    static constexpr std::array<std::int64_t, 5> kEdges{
        0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 40000};
    const std::int64_t us = rng.one_in(3) ? rng.pick(std::span<const std::int64_t>(kEdges))
                                           : static_cast<std::int64_t>(rng.next());
    return {std::string(lead) + "out_time_us=" + std::string(around) + std::to_string(us) +
                std::string(around),
            us, lead.empty()};
  }
  const std::int64_t h = static_cast<std::int64_t>(rng.below(1'000'000));
  const std::int64_t m = static_cast<std::int64_t>(rng.below(60));
  const std::int64_t s = static_cast<std::int64_t>(rng.below(60));
  std::string digits = std::to_string(rng.below(1'000'000));
  digits.insert(0, 6 - digits.size(), '0');
  // Fewer digits are padded, more are cut at the microsecond.
  const std::size_t keep = rng.below(9);
  std::string fraction = digits.substr(0, std::min<std::size_t>(keep, 6));
  if (keep > 6) fraction += std::string(keep - 6, '7');
  std::string padded = fraction.substr(0, std::min<std::size_t>(6, fraction.size()));
  padded.resize(6, '0');
  const std::int64_t us = ((h * 60 + m) * 60 + s) * 1'000'000 + std::stoll(padded);
  std::string clock = (h < 10 ? "0" : "") + std::to_string(h) + ":" + (m < 10 ? "0" : "") +
                      std::to_string(m) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
  if (keep > 0) clock += "." + fraction;
  return {std::string(lead) + "out_time=" + std::string(around) + clock + std::string(around), us,
          lead.empty()};
}

std::optional<std::string> check_meters(std::int64_t us) {
  for (double total : {0.0, 1e-300, 12.5, 1e300}) {
    exporter::ProgressMeter meter(total);
    const auto e = meter.step(us);
    if (!e || !(e->percent == -1 || (e->percent >= 0 && e->percent <= 100)) ||
        !std::isfinite(e->outTimeSec) || e->outTimeSec < 0)
      return "the export's event for " + std::to_string(us) + " us is out of range";
    proxy::ProgressMeter proxy_meter("k", total);
    const auto p = proxy_meter.step(us, 3.0);
    if (!p || !(p->percent == -1 || (p->percent >= 0 && p->percent <= 100)) ||
        !std::isfinite(p->etaSec) || p->etaSec < -1)
      return "the proxy's event for " + std::to_string(us) + " us is out of range";
  }
  return std::nullopt;
}

std::optional<std::string> check_line(std::string_view line) {
  const auto ours = exporter::parse_progress_line(line);
  const auto theirs = proxy::parse_progress_line(line);
  // Both read "out_time_us=" as one trimmed integer.
  if (line.starts_with("out_time_us=") && media::trim(line).size() == line.size() && ours != theirs)
    return std::string("the readers disagree on a microsecond line");
  for (const auto& us : {ours, theirs})
    if (us)
      if (auto bad = check_meters(*us)) return bad;
  return std::nullopt;
}

TEST(Fuzz, ProgressLines) {
  // A well-formed line comes as "K", the line, a NUL and its value ("+" when both read it);
  // anything else as "T" and the text.
  auto make = [](fuzz::Rng& rng, std::size_t i) -> std::string {
    if (i < kBlocks.size()) return "T" + std::string(kBlocks[i]);
    switch (i % 3) {
      case 0: {
        const Known k = well_formed(rng);
        return "K" + k.line + '\0' + std::to_string(k.us) + (k.both ? "+" : "");
      }
      case 1: return "T" + fuzz::random_text(rng, kTokens, 12);
      default: {
        const std::string_view base = kBlocks[rng.below(kBlocks.size())];
        return "T" + fuzz::mutate_bytes(rng, std::string(base), kTokens,
                                        kBlocks[rng.below(kBlocks.size())]);
      }
    }
  };
  auto check = [](const std::string& input) -> std::optional<std::string> {
    if (input[0] == 'K') {
      const std::size_t nul = input.find('\0');
      const std::string_view line(input.data() + 1, nul - 1);
      const std::string_view want = std::string_view(input).substr(nul + 1);
      const bool both = want.ends_with('+');
      const std::int64_t us = std::stoll(std::string(want.substr(0, want.size() - both)));
      if (exporter::parse_progress_line(line) != us) return std::string("the export misreads it");
      const auto theirs = proxy::parse_progress_line(line);
      // The proxy reads the clock in floating point: exact to a microsecond or so.
      if (both && (!theirs || std::abs(static_cast<double>(*theirs) - static_cast<double>(us)) > 2))
        return std::string("the proxy misreads it");
      return check_meters(us);
    }
    for (std::string_view line : media::split_lines(std::string_view(input).substr(1)))
      if (auto bad = check_line(line)) return bad;
    return std::nullopt;
  };
  fuzz::drive("progress", 20000, make, check);
}

}  // namespace
}  // namespace vx
