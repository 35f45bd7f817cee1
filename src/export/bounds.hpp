#pragma once
// What one manifest may ask of the machine. A few kilobytes of manifest can otherwise ask
// FFmpeg for thousands of inputs and threads, gigabytes of picture or days of black; these
// bounds are checked before any probe or FFmpeg run, and the pictures FFmpeg would read as
// PNG are checked to be whole PNGs before anything is written for the export.
#include <cstddef>

#include "export/manifest.hpp"
#include "base/result.hpp"

namespace vx::exporter {

inline constexpr std::size_t kMaxVideoLayers = 64;
inline constexpr std::size_t kMaxOverlayElements = 200;
inline constexpr std::size_t kMaxTextOverlays = 2000;
inline constexpr std::size_t kMaxAudioEntries = 1000;
// Of an element's base64 text, so that a huge one is refused without being decoded.
inline constexpr std::size_t kMaxElementBase64 = std::size_t{64} << 20;
inline constexpr double kMaxDurationSec = 24 * 3600;
// How far an export may run past the last thing on its timeline (black, or the last picture).
inline constexpr double kMaxTailSec = 10 * 60;

// The latest end (start raised to 0, plus length raised to 0) of any layer, audio clip, text
// overlay or overlay element, and of the main track: there the same of each clip on the concat
// path, the length of the joined sequence (held frames in, transitions out) on the crossfade
// path. 0 for an empty timeline.
double timeline_end(const RenderManifest& m);

// In this order: the numbers of layers, elements, text overlays and audio entries with gain
// and length ("timeline has too many video layers for one export (65 > 64)"), each element's
// base64 size, then durationSec against 24 hours and against the timeline's end plus 10 minutes.
Result<void> check_manifest_bounds(const RenderManifest& m);

// Every picture of the main track and the layers (`isImage`) that is named ".png" or begins
// with the PNG signature must be a whole PNG of at most 8192 × 8192: "picture for \"{}\"
// refused: {}" with the clip's label or path and the fault. A layer whose file is missing is
// left to FFmpeg, as layers are not checked for existence.
Result<void> check_manifest_pictures(const RenderManifest& m);

}  // namespace vx::exporter
