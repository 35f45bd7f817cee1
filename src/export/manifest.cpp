/*
 * Gives each manifest struct its JSON description: a table that pairs every key with the member it
 * fills, and marks whether the key must be present or may be left out. Each record() builds its
 * table and its named Record once, on the first call, as function-local statics. The reference it
 * returns stays valid for the rest of the program. Members such as crop, anim, transform or video
 * hold structs that have records of their own here.
 */
#include "export/manifest.hpp"

#include <array>

namespace vx::exporter {

namespace {

using json::Field;
using json::member;
// A key marked Req must be present; reading stops at the first one that is missing, so a manifest
// without "video" is refused rather than read as an empty track.
constexpr auto Req = json::Absent::Required;
// Optional fields default to absent; defaulted fields take their member initialiser.
constexpr auto Def = json::Absent::Default;

}  // namespace

// The entries follow Crop's member order, as every table here does. The array form of a record can
// only take its positions from this table, so a member added to a struct goes in at the same place
// in its table, and the array's size is raised with it.
const json::Record<Crop>& Crop::record() {
  static constexpr std::array<Field<Crop>, 4> fields{{
      {"l", Req, member<&Crop::l>},
      {"t", Req, member<&Crop::t>},
      {"r", Req, member<&Crop::r>},
      {"b", Req, member<&Crop::b>},
  }};
  // Built once, after the table it points at; concurrent first calls are serialised by the
  // language.
  static const json::Record<Crop> rec{"struct Crop", fields};
  return rec;
}

const json::Record<TransformTo>& TransformTo::record() {
  // Only crop may be left out, and then it stays empty; all four numbers must be given even when
  // an animation changes only one of them.
  static constexpr std::array<Field<TransformTo>, 5> fields{{
      {"scale", Req, member<&TransformTo::scale>},
      {"x", Req, member<&TransformTo::x>},
      {"y", Req, member<&TransformTo::y>},
      {"rotation", Req, member<&TransformTo::rotation>},
      {"crop", Def, member<&TransformTo::crop>},
  }};
  static const json::Record<TransformTo> rec{"struct TransformTo", fields};
  return rec;
}

const json::Record<TransformAnim>& TransformAnim::record() {
  // Every key is required: an anim object names its easing and duration even for a linear move.
  static constexpr std::array<Field<TransformAnim>, 3> fields{{
      {"to", Req, member<&TransformAnim::to>},
      {"easing", Req, member<&TransformAnim::easing>},
      {"durSec", Req, member<&TransformAnim::durSec>},
  }};
  static const json::Record<TransformAnim> rec{"struct TransformAnim", fields};
  return rec;
}

const json::Record<Shake>& Shake::record() {
  // Both values are required once a shake object is present; leaving shake out of the transform is
  // how it stays off.
  static constexpr std::array<Field<Shake>, 2> fields{{
      {"amp", Req, member<&Shake::amp>},
      {"freq", Req, member<&Shake::freq>},
  }};
  static const json::Record<Shake> rec{"struct Shake", fields};
  return rec;
}

const json::Record<RenderTransform>& RenderTransform::record() {
  // Only scale, x, y and rotation are required; a transform of just those four reads with no crop,
  // no flips, no animation and no shake.
  static constexpr std::array<Field<RenderTransform>, 9> fields{{
      {"scale", Req, member<&RenderTransform::scale>},
      {"x", Req, member<&RenderTransform::x>},
      {"y", Req, member<&RenderTransform::y>},
      {"rotation", Req, member<&RenderTransform::rotation>},
      {"crop", Def, member<&RenderTransform::crop>},
      {"flipH", Def, member<&RenderTransform::flipH>},
      {"flipV", Def, member<&RenderTransform::flipV>},
      {"anim", Def, member<&RenderTransform::anim>},
      {"shake", Def, member<&RenderTransform::shake>},
  }};
  static const json::Record<RenderTransform> rec{"struct RenderTransform", fields};
  return rec;
}

const json::Record<Effects>& Effects::record() {
  // Every effect may be left out and then reads as 0, so an empty object is valid and turns all
  // three off.
  static constexpr std::array<Field<Effects>, 3> fields{{
      {"vignette", Def, member<&Effects::vignette>},
      {"grain", Def, member<&Effects::grain>},
      {"glow", Def, member<&Effects::glow>},
  }};
  static const json::Record<Effects> rec{"struct Effects", fields};
  return rec;
}

const json::Record<Censor>& Censor::record() {
  // Every key is required, atSec and durSec included, so a box always has a stated start and
  // length.
  static constexpr std::array<Field<Censor>, 8> fields{{
      {"kind", Req, member<&Censor::kind>},
      {"x", Req, member<&Censor::x>},
      {"y", Req, member<&Censor::y>},
      {"w", Req, member<&Censor::w>},
      {"h", Req, member<&Censor::h>},
      {"strength", Req, member<&Censor::strength>},
      {"atSec", Req, member<&Censor::atSec>},
      {"durSec", Req, member<&Censor::durSec>},
  }};
  static const json::Record<Censor> rec{"struct Censor", fields};
  return rec;
}

const json::Record<Overlay>& Overlay::record() {
  // Of the defaulted keys, xFrac and scale have non-zero initialisers: an overlay without them
  // reads xFrac 0.5 and scale 1.0. yFrac, color and sizePct have no default.
  static constexpr std::array<Field<Overlay>, 18> fields{{
      {"text", Req, member<&Overlay::text>},
      {"atSec", Req, member<&Overlay::atSec>},
      {"durSec", Req, member<&Overlay::durSec>},
      {"xFrac", Def, member<&Overlay::xFrac>},
      {"yFrac", Req, member<&Overlay::yFrac>},
      {"scale", Def, member<&Overlay::scale>},
      {"color", Req, member<&Overlay::color>},
      {"sizePct", Req, member<&Overlay::sizePct>},
      {"fontId", Def, member<&Overlay::fontId>},
      {"upper", Def, member<&Overlay::upper>},
      {"box", Def, member<&Overlay::box>},
      {"scrim", Def, member<&Overlay::scrim>},
      {"outline", Def, member<&Overlay::outline>},
      {"shadow", Def, member<&Overlay::shadow>},
      {"entrance", Def, member<&Overlay::entrance>},
      {"entranceDurSec", Def, member<&Overlay::entranceDurSec>},
      {"entranceDir", Def, member<&Overlay::entranceDir>},
      {"viaAss", Def, member<&Overlay::viaAss>},
  }};
  static const json::Record<Overlay> rec{"struct Overlay", fields};
  return rec;
}

const json::Record<OverlayEl>& OverlayEl::record() {
  // Every key is required, z among them, so the order sort_overlay_elements_by_z produces rests on
  // values the page sent.
  static constexpr std::array<Field<OverlayEl>, 6> fields{{
      {"png", Req, member<&OverlayEl::png>},
      {"transform", Req, member<&OverlayEl::transform>},
      {"atSec", Req, member<&OverlayEl::atSec>},
      {"durSec", Req, member<&OverlayEl::durSec>},
      {"z", Req, member<&OverlayEl::z>},
      {"baseFrac", Req, member<&OverlayEl::baseFrac>},
  }};
  static const json::Record<OverlayEl> rec{"struct OverlayEl", fields};
  return rec;
}

const json::Record<RenderOutputSpec>& RenderOutputSpec::record() {
  static constexpr std::array<Field<RenderOutputSpec>, 4> fields{{
      {"path", Req, member<&RenderOutputSpec::path>},
      {"width", Req, member<&RenderOutputSpec::width>},
      {"height", Req, member<&RenderOutputSpec::height>},
      {"fps", Req, member<&RenderOutputSpec::fps>},
  }};
  static const json::Record<RenderOutputSpec> rec{"struct RenderOutputSpec", fields};
  return rec;
}

const json::Record<XfadeSpec>& XfadeSpec::record() {
  static constexpr std::array<Field<XfadeSpec>, 2> fields{{
      {"type", Req, member<&XfadeSpec::type>},
      {"durationSec", Req, member<&XfadeSpec::durationSec>},
  }};
  static const json::Record<XfadeSpec> rec{"struct XfadeSpec", fields};
  return rec;
}

const json::Record<RenderSegment>& RenderSegment::record() {
  // Only the source, its in point, its duration and its place on the timeline are required. speed
  // defaults to 1.0 and every other default is off, empty or zero, so a plain cut needs just these
  // four keys.
  static constexpr std::array<Field<RenderSegment>, 17> fields{{
      {"sourcePath", Req, member<&RenderSegment::sourcePath>},
      {"srcInSec", Req, member<&RenderSegment::srcInSec>},
      {"durSec", Req, member<&RenderSegment::durSec>},
      {"atSec", Req, member<&RenderSegment::atSec>},
      {"isImage", Def, member<&RenderSegment::isImage>},
      {"frozen", Def, member<&RenderSegment::frozen>},
      {"label", Def, member<&RenderSegment::label>},
      {"xfadeToNext", Def, member<&RenderSegment::xfadeToNext>},
      {"padTailSec", Def, member<&RenderSegment::padTailSec>},
      {"padHeadSec", Def, member<&RenderSegment::padHeadSec>},
      {"speed", Def, member<&RenderSegment::speed>},
      {"transform", Def, member<&RenderSegment::transform>},
      {"colorLook", Def, member<&RenderSegment::colorLook>},
      {"effects", Def, member<&RenderSegment::effects>},
      {"fadeInSec", Def, member<&RenderSegment::fadeInSec>},
      {"fadeOutSec", Def, member<&RenderSegment::fadeOutSec>},
      {"censors", Def, member<&RenderSegment::censors>},
  }};
  static const json::Record<RenderSegment> rec{"struct RenderSegment", fields};
  return rec;
}

const json::Record<AudioSource>& AudioSource::record() {
  // gain has no default, so each audio clip states its own level; speed defaults to 1.0, as for
  // video.
  static constexpr std::array<Field<AudioSource>, 10> fields{{
      {"sourcePath", Req, member<&AudioSource::sourcePath>},
      {"srcInSec", Req, member<&AudioSource::srcInSec>},
      {"durSec", Req, member<&AudioSource::durSec>},
      {"atSec", Req, member<&AudioSource::atSec>},
      {"gain", Req, member<&AudioSource::gain>},
      {"label", Def, member<&AudioSource::label>},
      {"speed", Def, member<&AudioSource::speed>},
      {"fadeInSec", Def, member<&AudioSource::fadeInSec>},
      {"fadeOutSec", Def, member<&AudioSource::fadeOutSec>},
      {"duck", Def, member<&AudioSource::duck>},
  }};
  static const json::Record<AudioSource> rec{"struct AudioSource", fields};
  return rec;
}

const json::Record<RenderManifest>& RenderManifest::record() {
  // version, output, durationSec and video are required; the four other lists and captionAss
  // default to empty, so a manifest with only a main track reads.
  static constexpr std::array<Field<RenderManifest>, 9> fields{{
      {"version", Req, member<&RenderManifest::version>},
      {"output", Req, member<&RenderManifest::output>},
      {"durationSec", Req, member<&RenderManifest::durationSec>},
      {"video", Req, member<&RenderManifest::video>},
      {"audio", Def, member<&RenderManifest::audio>},
      {"overlays", Def, member<&RenderManifest::overlays>},
      {"captionAss", Def, member<&RenderManifest::captionAss>},
      {"overlayElements", Def, member<&RenderManifest::overlayElements>},
      {"videoLayers", Def, member<&RenderManifest::videoLayers>},
  }};
  static const json::Record<RenderManifest> rec{"struct RenderManifest", fields};
  return rec;
}

}  // namespace vx::exporter
