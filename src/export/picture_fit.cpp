#include "export/picture_fit.hpp"

#include <algorithm>
#include <iterator>

#include "export/graph_text.hpp"
#include "export/short_run.hpp"
#include "media/ffmpeg.hpp"
#include "media/output.hpp"
#include "media/run.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

bool is_number(std::string_view s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs one pass as a short run (short_run.hpp); its standard error, or none when it could not
// start or ran into `limit`. `canceled` is set when the export was cancelled before or while it
// ran.
struct Pass {
  std::optional<std::int32_t> code;
  std::string report;
};
Result<std::optional<Pass>> run_pass(const App& app, const std::vector<std::string>& args,
                                     ExportClaim& claim, std::chrono::milliseconds limit,
                                     bool& canceled) {
  auto run = start_short_run(app, claim, args);
  if (!run) return fail(std::move(run.error()));
  if (!*run) {
    canceled = true;
    return std::optional<Pass>{};
  }
  ShortRunEnd end = finish_short_run(**run, claim, limit);
  auto now = claim.canceled();
  if (!now) return fail(std::move(now.error()));
  if (*now) {
    canceled = true;
    return std::optional<Pass>{};
  }
  if (!(*run)->child || end.timed_out) return std::optional<Pass>{};
  return std::optional<Pass>{Pass{end.code, std::move(end.stderr_text)}};
}

// The picture's size: from its header for a PNG, else from FFmpeg's report of it.
Result<std::optional<PngSize>> measure(const App& app, const PictureUse& use, ExportClaim& claim,
                                       std::chrono::milliseconds limit, bool& canceled) {
  if (auto size = png_header_size(use.path)) return size;
  std::vector<std::string> args = {"-hide_banner"};
  for (std::string& a : picture_read_args(use.path)) args.push_back(std::move(a));
  auto probe = run_pass(app, args, claim, limit, canceled);
  if (!probe) return fail(std::move(probe.error()));
  if (!*probe) return std::optional<PngSize>{};
  return report_picture_size((*probe)->report);
}

}  // namespace

bool larger_than_drawn(PngSize size, const DrawnSize& drawn) {
  return size.width > drawn.width || size.height > drawn.height;
}

bool worth_a_pass(PngSize size, const DrawnSize& drawn) {
  return larger_than_drawn(size, drawn) || drawn.cut.has_value();
}

std::string fit_filter(const DrawnSize& drawn, bool shrink) {
  std::vector<std::string> parts;
  if (shrink) {
    std::string scale = fill("scale={}:{}", {integer(drawn.width), integer(drawn.height)});
    // The form the graph fits with, so the graph's own fit then finds the picture at its size.
    if (drawn.fit) scale += ":force_original_aspect_ratio=decrease";
    parts.push_back(std::move(scale));
  }
  // Cut after the scale, at the place the graph's cut takes from the picture at its drawn size.
  if (const auto& r = drawn.cut)
    parts.push_back(fill("crop={}:{}:{}:{}", {integer(r->width), integer(r->height), integer(r->x),
                                              integer(r->y)}));
  // rgba after the scale, not before as in the graph: the one scale then converts as it
  // shrinks, and a 16-bit picture is never held a second time at full size in 8 bits. An rgba
  // picture is scaled exactly as the graph would.
  if (drawn.rgba) parts.emplace_back("format=rgba");
  std::string filter;
  for (const std::string& p : parts) filter += (filter.empty() ? "" : ",") + p;
  return filter;
}

std::vector<std::string> fit_arguments(const PictureUse& use, std::string_view out, bool shrink) {
  // One thread everywhere: a pass holds the picture once, not once per thread.
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
  for (std::string& a : picture_read_args(use.path)) args.push_back(std::move(a));
  args.insert(args.end(),
              {"-frames:v", "1", "-filter_threads", "1", "-vf", fit_filter(use.drawn, shrink)});
  args.insert(args.end(), media::kOneThread.begin(), media::kOneThread.end());
  args.insert(args.end(), {"-f", "image2", "-update", "1", "-c:v", "png", media::file_arg(out)});
  return args;
}

std::optional<PngSize> report_picture_size(std::string_view report) {
  for (std::string_view line : media::split_lines(report)) {
    const std::size_t video = line.find(": Video:");
    if (line.find("Stream #") == std::string_view::npos || video == std::string_view::npos)
      continue;
    // "Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 640x480 [SAR 1:1 …], …"
    std::string_view rest = line.substr(video + 8);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view part = media::trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      part = part.substr(0, part.find(' '));
      const std::size_t x = part.find('x');
      if (x == std::string_view::npos) continue;
      const std::string_view w = part.substr(0, x), h = part.substr(x + 1);
      if (!is_number(w) || !is_number(h)) continue;
      return PngSize{static_cast<std::uint32_t>(std::stoul(std::string(w))),
                     static_cast<std::uint32_t>(std::stoul(std::string(h)))};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Result<bool> fit_pictures(const App& app, std::vector<std::string>& args,
                          std::span<const PictureUse> pictures, ExportWorkFolder& work,
                          ExportClaim& claim, std::chrono::milliseconds limit) {
  struct Copy {
    const PictureUse* use;
    std::vector<std::string> args;
  };
  std::vector<Copy> copies;
  bool canceled = false;
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const PictureUse& use = pictures[n];
    auto size = measure(app, use, claim, limit, canceled);
    if (!size) return fail(std::move(size.error()));
    if (canceled) return false;
    if (!*size || !worth_a_pass(**size, use.drawn)) continue;
    auto dir = work.get();
    if (!dir) continue;
    const std::filesystem::path out = *dir / ("fit" + std::to_string(n) + ".png");
    auto pass = run_pass(app, fit_arguments(use, out.native(), larger_than_drawn(**size, use.drawn)),
                         claim, limit, canceled);
    if (!pass) return fail(std::move(pass.error()));
    if (canceled) return false;
    const auto meta = platform::file_metadata(out);
    if (!*pass || (*pass)->code != 0 || !meta || meta->size == 0) {
      (void)platform::remove_file(out);
      continue;
    }
    copies.push_back({&use, picture_input_args(platform::path_text(out), use.seconds, use.fps)});
  }
  if (copies.empty()) return true;
  // The pictures were added in argument order; each copy takes its picture's place.
  std::vector<std::string> fitted;
  fitted.reserve(args.size());
  std::size_t at = 0;
  for (Copy& c : copies) {
    fitted.insert(fitted.end(), std::make_move_iterator(args.begin() + static_cast<std::ptrdiff_t>(at)),
                  std::make_move_iterator(args.begin() + static_cast<std::ptrdiff_t>(c.use->first_arg)));
    fitted.insert(fitted.end(), std::make_move_iterator(c.args.begin()),
                  std::make_move_iterator(c.args.end()));
    at = c.use->first_arg + c.use->arg_count;
  }
  fitted.insert(fitted.end(), std::make_move_iterator(args.begin() + static_cast<std::ptrdiff_t>(at)),
                std::make_move_iterator(args.end()));
  args = std::move(fitted);
  return true;
}

}  // namespace vx::exporter
