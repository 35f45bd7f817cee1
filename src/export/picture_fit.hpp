#pragma once
// Pictures cost FFmpeg what they are drawn at. Each input of an export holds its first frame at
// full size until every input has delivered one, and a looped picture is decoded at full size
// for every frame it gives: an 8192 × 8192 element drawn as a thumbnail took gigabytes. So before
// the run, each picture larger than the largest size it is drawn at is brought to that size by
// a short FFmpeg pass of its own, one picture after the other, and the export reads that copy.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/picture_input.hpp"
#include "export/png_check.hpp"
#include "export/run.hpp"
#include "export/work_folder.hpp"
#include "base/result.hpp"
#include "lib/app.hpp"
#include "media/run.hpp"

namespace vx::exporter {

// Larger than drawn in either direction: a stretched picture fits that direction, a fitted one
// is scaled down as a whole.
bool larger_than_drawn(PngSize size, const DrawnSize& drawn);

// Whether the pass gives the graph a smaller picture than it reads: larger than drawn, or drawn
// from a part of it only.
bool worth_a_pass(PngSize size, const DrawnSize& drawn);

// The filter that brings a picture to its drawn size (when `shrink`) with the resampling the
// graph uses, keeps the part of it that is drawn cut, and gives it the pixel format the graph
// first gives it.
std::string fit_filter(const DrawnSize& drawn, bool shrink = true);

// The pass over one picture: read once with one decoder thread, brought to size and cut as
// `fit_filter` does, written to `out` as a PNG.
std::vector<std::string> fit_arguments(const PictureUse& use, std::string_view out,
                                       bool shrink = true);

// The size in the video stream line of FFmpeg's "-i" report; none when it names none.
std::optional<PngSize> report_picture_size(std::string_view report);

// Rewrites `args` so that every picture worth a pass is read from its copy "fit{n}.png" in the
// work folder (n its position in `pictures`); the others keep their arguments exactly. Each
// pass is a short run (short_run.hpp) ended `limit` after its spawn. A picture that cannot be
// measured or brought to size, in time or at all, stays as it is, for the run to read as it
// always has; a spawner without room even to wait for a place fails the export with its text.
// False when the export was cancelled meanwhile: the pass then running is killed and no
// further one starts.
Result<bool> fit_pictures(const App& app, std::vector<std::string>& args,
                          std::span<const PictureUse> pictures, ExportWorkFolder& work,
                          ExportClaim& claim, std::chrono::milliseconds limit = media::kProbeLimit);

}  // namespace vx::exporter
