#pragma once
// The render manifest: the timeline description the page passes to export_render.
//
// Every record reads from a JSON object (keys in ascending byte order, unknown keys skipped,
// the first missing required key named) or from a JSON array of its fields in declaration
// order. The readers check shape only; ranges are the builders' business. Member defaults
// below are the values a field takes when it is left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace vx::exporter {

// Edges cut away, as fractions of the output frame.
struct Crop {
  double l = 0;
  double t = 0;
  double r = 0;
  double b = 0;

  static const json::Record<Crop>& record();  // "struct Crop"
};

// End values of an animation.
struct TransformTo {
  double scale = 0;
  double x = 0;
  double y = 0;
  double rotation = 0;          // degrees
  std::optional<Crop> crop;     // read, but no chain animates the crop

  static const json::Record<TransformTo>& record();  // "struct TransformTo"
};

struct TransformAnim {
  TransformTo to;
  std::string easing;  // "ease-in", "ease-out", "ease-in-out"; anything else is linear
  double durSec = 0;

  static const json::Record<TransformAnim>& record();  // "struct TransformAnim"
};

struct Shake {
  double amp = 0;   // fractions of the output width and height
  double freq = 0;  // Hz

  static const json::Record<Shake>& record();  // "struct Shake"
};

// Size, placement, mirroring, rotation, animation and shake of a picture.
struct RenderTransform {
  double scale = 0;     // 1 = fitted into the output frame
  double x = 0;         // centre offset, fraction of the output width
  double y = 0;         // centre offset, fraction of the output height
  double rotation = 0;  // degrees
  std::optional<Crop> crop;
  bool flipH = false;
  bool flipV = false;
  std::optional<TransformAnim> anim;
  std::optional<Shake> shake;

  static const json::Record<RenderTransform>& record();  // "struct RenderTransform"
};

// Finishing effects; 0 or less is off, above 1 acts as 1.
struct Effects {
  double vignette = 0;
  double grain = 0;
  double glow = 0;

  static const json::Record<Effects>& record();  // "struct Effects"
};

// A box hidden for a time, on the clock of the clip or layer that carries it.
struct Censor {
  std::string kind;  // "mosaic" pixelates; anything else blurs
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double strength = 0;
  double atSec = 0;
  double durSec = 0;

  static const json::Record<Censor>& record();  // "struct Censor"
};

// A text burnt into the output.
struct Overlay {
  std::string text;
  double atSec = 0;
  double durSec = 0;
  double xFrac = 0.5;
  double yFrac = 0;
  double scale = 1.0;
  std::string color;
  double sizePct = 0;
  std::string fontId;
  bool upper = false;
  bool box = false;
  bool scrim = false;
  bool outline = false;
  bool shadow = false;
  std::string entrance;
  double entranceDurSec = 0;
  std::string entranceDir;
  bool viaAss = false;

  static const json::Record<Overlay>& record();  // "struct Overlay"
};

// A picture (base64 PNG) burnt into the output.
struct OverlayEl {
  std::string png;
  RenderTransform transform;
  double atSec = 0;
  double durSec = 0;
  double z = 0;
  double baseFrac = 0;

  static const json::Record<OverlayEl>& record();  // "struct OverlayEl"
};

struct RenderOutputSpec {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;

  static const json::Record<RenderOutputSpec>& record();  // "struct RenderOutputSpec"
};

struct XfadeSpec {
  std::string type;
  double durationSec = 0;

  static const json::Record<XfadeSpec>& record();  // "struct XfadeSpec"
};

// One clip of the main track or of a picture-in-picture layer.
struct RenderSegment {
  std::string sourcePath;
  double srcInSec = 0;
  double durSec = 0;
  double atSec = 0;
  bool isImage = false;
  bool frozen = false;
  std::string label;
  std::optional<XfadeSpec> xfadeToNext;
  double padTailSec = 0;
  double padHeadSec = 0;
  double speed = 1.0;
  std::optional<RenderTransform> transform;
  std::string colorLook;
  std::optional<Effects> effects;
  double fadeInSec = 0;
  double fadeOutSec = 0;
  std::vector<Censor> censors;

  static const json::Record<RenderSegment>& record();  // "struct RenderSegment"
};

struct AudioSource {
  std::string sourcePath;
  double srcInSec = 0;
  double durSec = 0;
  double atSec = 0;
  double gain = 0;
  std::string label;
  double speed = 1.0;
  double fadeInSec = 0;
  double fadeOutSec = 0;
  std::optional<double> duck;  // absent: this clip drives the ducking

  static const json::Record<AudioSource>& record();  // "struct AudioSource"
};

struct RenderManifest {
  std::uint32_t version = 0;
  RenderOutputSpec output;
  double durationSec = 0;
  std::vector<RenderSegment> video;
  std::vector<AudioSource> audio;
  std::vector<Overlay> overlays;
  std::optional<std::string> captionAss;  // untrimmed
  std::vector<OverlayEl> overlayElements;
  std::vector<RenderSegment> videoLayers;

  static const json::Record<RenderManifest>& record();  // "struct RenderManifest"
};

}  // namespace vx::exporter
