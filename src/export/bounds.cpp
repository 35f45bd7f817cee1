/*
 * Checks a render manifest against fixed limits before any work starts, and checks the pictures
 * that would be read as PNG. timeline_end folds the latest end of the main track and every other
 * list into one number. check_manifest_bounds compares list sizes, element base64 sizes and
 * durationSec with the constants of bounds.hpp and returns the first failure.
 * check_manifest_pictures passes each existing picture of the main track and layers to
 * check_png_file.
 */
#include "export/bounds.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "export/graph_text.hpp"
#include "export/job.hpp"
#include "export/png_check.hpp"
#include "export/timeline.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

// Reaching the bound itself passes. Going over it fails with a message that names the list and
// gives both numbers.
Result<void> within(std::size_t count, std::size_t bound, std::string_view what) {
  if (count <= bound) return {};
  return fail("timeline has too many " + std::string(what) + " for one export (" +
              std::to_string(count) + " > " + std::to_string(bound) + ")");
}

// A negative start or length counts as 0: start -3 with length 5 ends at 5.
double placed_end(double at, double dur) { return std::max(at, 0.0) + std::max(dur, 0.0); }

// Folds one list into a running maximum, so that calls can be chained across lists.
template <class List>
double latest_end(const List& list, double end) {
  for (const auto& item : list) end = std::max(end, placed_end(item.atSec, item.durSec));
  return end;
}

// Muted entries are never tested, probed or mixed, so they ask nothing of the machine.
std::size_t probed_audio_entries(const RenderManifest& m) {
  return static_cast<std::size_t>(std::count_if(m.audio.begin(), m.audio.end(), counts_as_audio));
}

Result<void> check_picture(const RenderSegment& s) {
  // Clips that are not pictures, and pictures whose file does not exist, pass this check
  // untouched.
  if (!s.isImage || !platform::file_exists(s.sourcePath)) return {};
  const std::string path = platform::path_text(s.sourcePath);
  // The extension test ignores case, so ".PNG" counts too. The result tells check_png_file whether
  // the name claims to be a PNG.
  const bool named_png =
      path.size() >= 4 && text::ascii_lower(path.substr(path.size() - 4)) == ".png";
  auto ok = check_png_file(s.sourcePath, named_png);
  if (ok) return {};
  // The message names the clip by its label, or by its path when the label is empty.
  return fail("picture for \"" + (s.label.empty() ? s.sourcePath : s.label) +
              "\" refused: " + ok.error());
}

}  // namespace

// The main track gives the starting value, and each other list can only raise it. An empty
// manifest ends at 0.
double timeline_end(const RenderManifest& m) {
  // Held frames play only on the crossfade path, and there transitions overlap their pieces.
  double end = takes_xfade_path(m.video)
                   ? xfade_sequence_sec(sorted_track(m.video), m.output.fps)
                   : latest_end(m.video, 0);
  end = latest_end(m.videoLayers, end);
  end = latest_end(m.audio, end);
  end = latest_end(m.overlays, end);
  return latest_end(m.overlayElements, end);
}

Result<void> check_manifest_bounds(const RenderManifest& m) {
  // The counts are checked in a fixed order, and the first list over its bound is the one
  // reported.
  for (auto ok : {within(m.videoLayers.size(), kMaxVideoLayers, "video layers"),
                  within(m.overlayElements.size(), kMaxOverlayElements, "overlay elements"),
                  within(m.overlays.size(), kMaxTextOverlays, "text overlays"),
                  within(probed_audio_entries(m), kMaxAudioEntries, "audio clips")})
    if (!ok) return ok;
  for (const OverlayEl& el : m.overlayElements) {
    // White space around the base64 text is not counted toward its size.
    const std::size_t size = text::trim_white_space(el.png).size();
    if (size > kMaxElementBase64)
      return fail("overlay element PNG is too large for one export (" + std::to_string(size) +
                  " > " + std::to_string(kMaxElementBase64) + " bytes of base64)");
  }
  if (m.durationSec > kMaxDurationSec)
    return fail("durationSec is longer than one export may be (" + fixed(m.durationSec, 3) +
                " > " + fixed(kMaxDurationSec, 3) + ")");
  // Example: a timeline that ends at 30 s allows a durationSec of at most 630 s.
  const double limit = timeline_end(m) + kMaxTailSec;
  if (m.durationSec > limit)
    return fail("durationSec runs more than 10 minutes past the end of the timeline (" +
                fixed(m.durationSec, 3) + " > " + fixed(limit, 3) + ")");
  return {};
}

Result<void> check_manifest_pictures(const RenderManifest& m) {
  // Main-track pictures are checked before layers, and the first refusal stops the search.
  for (const auto* list : {&m.video, &m.videoLayers})
    for (const RenderSegment& s : *list)
      if (auto ok = check_picture(s); !ok) return ok;
  return {};
}

}  // namespace vx::exporter
