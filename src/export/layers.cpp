#include "export/layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>

#include "export/graph_text.hpp"
#include "export/picture_cut.hpp"
#include "export/picture_fit.hpp"
#include "export/picture_input.hpp"
#include "export/png_check.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

std::string num(std::size_t n) { return integer(std::uint64_t{n}); }

// Zoom, rotation and centre of a picture, as constants or as expressions of the eased
// progress of its animation.
struct Motion {
  std::string S, R, Xe, Ye;
  const RenderTransform* t = nullptr;
  double start = 0;
  bool rotates = false;
  double canvas_scale = 1;  // the rotation canvas is the frame's diagonal times this
};

Motion motion(const RenderTransform& t, double anim_start) {
  Motion m;
  m.t = &t;
  m.start = anim_start;
  m.canvas_scale = std::clamp(t.scale, 1.0, 4.0);
  m.rotates = std::fabs(t.rotation) > 1e-4 || (t.anim && std::fabs(t.anim->to.rotation) > 1e-4);
  if (!t.anim) {
    m.S = fixed(t.scale, 6);
    m.R = fixed(t.rotation, 6);
    m.Xe = fixed(t.x, 6);
    m.Ye = fixed(t.y, 6);
    return m;
  }
  const TransformAnim& a = *t.anim;
  const std::string p = fill("clip((t-{})/{}\\,0\\,1)",
                             {fixed(anim_start, 3), fixed(std::max(a.durSec, 0.001), 3)});
  const std::string e = easing_expr(a.easing, p);
  m.S = anim_value_expr(t.scale, a.to.scale, e);
  m.R = anim_value_expr(t.rotation, a.to.rotation, e);
  m.Xe = anim_value_expr(t.x, a.to.x, e);
  m.Ye = anim_value_expr(t.y, a.to.y, e);
  return m;
}

std::string zoom(const std::string& S, const std::string& w, const std::string& h) {
  return fill("scale=w='2*round(({0})*{1}/2)':h='2*round(({0})*{2}/2)':eval=frame", {S, w, h});
}

// On a transparent canvas of the frame's diagonal. FFmpeg 5.1's rotate has no eval option;
// its angle is evaluated per frame anyway.
std::string rotation(const Motion& m, const Frame& f) {
  const double diagonal = std::hypot(static_cast<double>(f.width), static_cast<double>(f.height));
  const std::int64_t d = even_pixels(diagonal * m.canvas_scale * 0.5);
  return fill("rotate=a='({0})*PI/180':ow={1}:oh={1}:fillcolor=0x00000000", {m.R, integer(d)});
}

std::string place_x(const Motion& m, const Frame& f) {
  return fill("(0.5+({}))*{}-overlay_w/2", {m.Xe, integer(f.width)});
}
std::string place_y(const Motion& m, const Frame& f) {
  return fill("(0.5+({}))*{}-overlay_h/2", {m.Ye, integer(f.height)});
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += sep;
    s += p;
  }
  return s;
}

std::string without_comma(std::string piece) {
  if (!piece.empty() && piece.front() == ',') piece.erase(0, 1);
  return piece;
}

// A number as the graph reads it back from its text.
double as_written(double v, int decimals) { return std::strtod(fixed(v, decimals).c_str(), nullptr); }

// The largest size the zoom draws an element at, evaluated as FFmpeg evaluates the zoom's
// texts. Every easing runs from the one value to the other without overshoot, so the larger
// scale is that of the animation's start or end. None when that is no size at all (FFmpeg then
// refuses the element as it always has).
std::optional<DrawnSize> element_drawn_size(const OverlayEl& el, const Frame& f) {
  const RenderTransform& t = el.transform;
  const double from = as_written(t.scale, 6);
  double top = from;
  if (t.anim && std::fabs(t.anim->to.scale - t.scale) >= 1e-9)
    top = std::max(top, from + as_written(t.anim->to.scale - t.scale, 6));
  const bool stretched = std::fabs(el.baseFrac - 1) < 1e-6;
  const double across = stretched ? f.width : as_written(el.baseFrac * f.width, 3);
  const double down = stretched ? f.height : across;
  const double w = 2 * std::round(top * across / 2);
  const double h = 2 * std::round(top * down / 2);
  constexpr double kLargest = 1 << 30;
  if (!(w >= 1 && h >= 1 && w <= kLargest && h <= kLargest)) return std::nullopt;
  return DrawnSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), false, true,
                   std::nullopt};
}


// Layers and elements are drawn all at once, up to 264 of them: any enlargement past the frame
// multiplies by that count, so past the frame only the part it shows is drawn.
constexpr double kPictureUncut = 1;

// The picture of a motion at the graph's times in [from, to]: the zoom of `across` × `down`,
// turned and placed as the graph does. Outside its animation a picture stands still, so only
// the animation's stretch is sampled closely.
std::vector<DrawnAt> motion_samples(const Motion& m, const Frame& f, double across, double down,
                                    double from, double to, double step) {
  const RenderTransform& t = *m.t;
  std::vector<double> times;
  if (t.anim) {
    const double a0 = std::max(from, m.start);
    const double a1 = std::min(to, m.start + std::max(t.anim->durSec, 0.001));
    if (from < a0) times.push_back(from);
    for (double x : sample_times(std::min(a0, to), std::max(a1, std::min(a0, to)), step))
      times.push_back(x);
    if (to > times.back()) times.push_back(to);
  } else {
    times.push_back(from);
  }
  const double diagonal = std::hypot(static_cast<double>(f.width), static_cast<double>(f.height));
  const double d = static_cast<double>(even_pixels(diagonal * m.canvas_scale * 0.5));
  std::vector<DrawnAt> samples;
  for (double at : times) {
    double e = 0;
    if (t.anim) {
      const double dur = as_written(std::max(t.anim->durSec, 0.001), 3);
      e = eased(t.anim->easing, std::clamp((at - as_written(m.start, 3)) / dur, 0.0, 1.0));
    }
    const TransformTo to_values = t.anim ? t.anim->to : TransformTo{t.scale, t.x, t.y, t.rotation, {}};
    const double S = anim_value(t.scale, to_values.scale, e);
    DrawnAt s;
    s.t = at;
    s.qw = 2 * std::round(S * across / 2);
    s.qh = 2 * std::round(S * down / 2);
    s.rotates = m.rotates;
    s.theta = anim_value(t.rotation, to_values.rotation, e) * std::numbers::pi / 180;
    s.d = d;
    s.cx = (0.5 + anim_value(t.x, to_values.x, e)) * f.width;
    s.cy = (0.5 + anim_value(t.y, to_values.y, e)) * f.height;
    samples.push_back(s);
  }
  return samples;
}

// The cut form's expressions of a motion over a zoom of `across` × `down` (as written).
CutPlan motion_spec(const Motion& m, const Frame& f, const std::string& across,
                    const std::string& down, std::vector<DrawnAt> samples) {
  CutPlan plan;
  plan.W = f.width;
  plan.H = f.height;
  plan.qw = fill("2*round(({})*{}/2)", {m.S, across});
  plan.qh = fill("2*round(({})*{}/2)", {m.S, down});
  if (m.rotates) {
    plan.theta = fill("({})*PI/180", {m.R});
    const double diagonal = std::hypot(static_cast<double>(f.width), static_cast<double>(f.height));
    plan.d = integer(even_pixels(diagonal * m.canvas_scale * 0.5));
    plan.fill = "0x00000000";
  }
  plan.cx = fill("(0.5+({}))*{}", {m.Xe, integer(f.width)});
  plan.cy = fill("(0.5+({}))*{}", {m.Ye, integer(f.height)});
  plan.samples = std::move(samples);
  return plan;
}

RenderTransform plain_transform() {
  RenderTransform t;
  t.scale = 1;
  return t;
}

}  // namespace

std::pair<std::string, std::string> build_video_layers(InputList& inputs, std::string_view base,
                                                       std::span<const RenderSegment> layers,
                                                       const Frame& frame) {
  const std::string W = integer(frame.width);
  const std::string H = integer(frame.height);
  std::vector<std::string> entries;
  std::string cur(base);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const RenderSegment& layer = layers[i];
    const std::string n = num(i);
    const double speed = layer.speed > 0 ? layer.speed : 1.0;
    const double at = std::max(layer.atSec, 0.0);
    const double end = at + std::max(layer.durSec, 0.0);
    const std::size_t idx = add_clip_input(inputs, layer.sourcePath, std::max(layer.srcInSec, 0.0),
                                           layer.durSec, layer.isImage, layer.frozen, speed,
                                           frame.fps, fitted_into(frame.width, frame.height, true));
    ClipView view = clip_view(layer);
    view.speed = speed;
    entries.push_back(fill(
        "[{0}:v]{1}format=rgba,scale={2}:{3}:force_original_aspect_ratio=decrease,pad={2}:{3}:"
        "(ow-iw)/2:(oh-ih)/2:color=0x00000000[lnz{4}]",
        {num(idx), retime_filters(view, frame.fps), W, H, n}));

    std::string label = "[lnz" + n + "]";
    if (!layer.censors.empty()) {
      auto [boxes, out] = censor_filters(label, layer.censors, frame.width, frame.height, i + 10000);
      entries.push_back(std::move(boxes));
      label = std::move(out);
    }

    const RenderTransform t = layer.transform ? *layer.transform : plain_transform();
    const Motion m = motion(t, at);
    const std::string colour = without_comma(look_filter(layer.colorLook) +
                                             finish_filters(i + 10000, view.effects));
    std::vector<std::string> rest{without_comma(fade_filters(layer.fadeInSec, layer.fadeOutSec,
                                                             layer.durSec)),
                                  t.flipH ? "hflip" : "", t.flipV ? "vflip" : "",
                                  fill("setpts=PTS-STARTPTS+{}/TB", {fixed(at, 3)})};
    std::vector<DrawnAt> samples = motion_samples(m, frame, frame.width, frame.height, at, end,
                                                  0.5 / std::max<std::uint32_t>(frame.fps, 1));
    const bool cut = frame.cut && drawn_past(samples, frame.width, frame.height, kPictureUncut);
    if (!cut) rest.insert(rest.end(), {zoom(m.S, W, H), m.rotates ? rotation(m, frame) : ""});
    std::string pre;
    if (colour.empty()) {
      pre = label + join(rest, ",");
    } else {
      // Looks and effects work on colour planes without alpha (eq, vignette, noise): the
      // layer's alpha is set aside and put back, so its transparent margins stay transparent.
      // The format after the split keeps the colour branch's formats from reaching the
      // alpha branch, which split would otherwise force to the same format.
      pre = fill(
          "{0}split=2[lsrc{1}][lalp{1}];[lalp{1}]alphaextract[lmask{1}];[lsrc{1}]format=rgba,{2}[lfx{1}];"
          "[lfx{1}][lmask{1}]alphamerge,{3}",
          {label, n, colour, join(rest, ",")});
    }
    const std::string next = "[lay" + n + "]";
    const std::string shown = fill("between(t\\,{}\\,{})", {fixed(at, 3), fixed(end, 3)});
    if (cut) {
      CutPlan plan = motion_spec(m, frame, W, H, std::move(samples));
      plan.pw = frame.width;
      plan.ph = frame.height;
      auto [pictures, overlays] =
          cut_chains(cut_pieces(plan), pre, "", cur, next, CutLabels{"limg", "lpart", "lcut", n},
                     ":eval=frame:eof_action=pass", shown);
      entries.push_back(std::move(pictures));
      entries.push_back(std::move(overlays));
    } else {
      entries.push_back(pre + "[limg" + n + "]");
      entries.push_back(fill(
          "{0}[limg{1}]overlay=x='{2}':y='{3}':eval=frame:eof_action=pass:enable='{4}'{5}",
          {cur, n, place_x(m, frame), place_y(m, frame), shown, next}));
    }
    cur = next;
  }
  return {join(entries, ";"), cur};
}

std::vector<OverlayEl> sort_overlay_elements_by_z(std::span<const OverlayEl> elements) {
  std::vector<OverlayEl> sorted(elements.begin(), elements.end());
  // `<` is false for NaN either way round, so such a pair stays in manifest order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const OverlayEl& a, const OverlayEl& b) { return a.z < b.z; });
  return sorted;
}

std::optional<std::string> decode_base64_picture(std::string_view text) {
  return decode_base64(text::trim_white_space(text));
}

Result<std::pair<std::string, std::string>> build_overlay_elements(
    InputList& inputs, std::string_view base, std::span<const OverlayEl> sorted,
    const Frame& frame, double durationSec, ExportWorkFolder& work) {
  auto dir = work.get();
  if (!dir) return fail(step_error("overlay-el dir failed", dir.error().text));
  const std::string W = integer(frame.width);
  const std::string H = integer(frame.height);
  std::vector<std::string> entries;
  std::string cur(base);
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const OverlayEl& el = sorted[k];
    const std::string n = num(k);
    const auto bytes = decode_base64_picture(el.png);
    if (!bytes) return fail("overlay element PNG decode failed");
    const auto png = check_png(*bytes);
    if (!png) return fail(step_error("overlay element PNG refused", png.error()));
    const std::filesystem::path file = *dir / ("ovel" + n + ".png");
    if (auto w = platform::write_file(file, *bytes); !w)
      return fail(step_error("overlay-el write failed", w.error().text));
    const std::optional<DrawnSize> drawn = element_drawn_size(el, frame);
    const auto add_input = [&](std::optional<DrawnSize> noted) {
      return add_picture_input(inputs, platform::path_text(file), std::max(durationSec, 0.0),
                               std::nullopt, noted);
    };

    const RenderTransform& t = el.transform;
    const Motion m = motion(t, el.atSec);
    const bool stretched = std::fabs(el.baseFrac - 1) < 1e-6;
    // A square of side S × baseFrac × W, whatever the picture's own proportions.
    const std::string side = fixed(el.baseFrac * frame.width, 3);
    const std::string across = stretched ? W : side, down = stretched ? H : side;
    const double from = std::max(el.atSec, 0.0);
    const double to = std::max(std::min(el.atSec + el.durSec, durationSec), from);
    // The picture input gives 25 frames a second; the overlay reads them at the output's rate.
    const double step = 0.5 / std::max<double>(25, frame.fps);
    std::vector<DrawnAt> samples =
        motion_samples(m, frame, as_written(stretched ? frame.width : el.baseFrac * frame.width, 3),
                       as_written(stretched ? frame.height : el.baseFrac * frame.width, 3), from,
                       to, step);
    const std::string next = "[ovel_out" + n + "]";
    const std::string shown = fill("between(t\\,{}\\,{})", {fixed(std::max(el.atSec, 0.0), 3),
                                                              fixed(el.atSec + el.durSec, 3)});
    // The picture input runs at its own rate: without eof_action=pass its frames would go on
    // past the sequence's last frame and lengthen the export.
    const std::string options = ":eval=frame:eof_action=pass";
    std::string flips = std::string(t.flipH ? ",hflip" : "") + (t.flipV ? ",vflip" : "");
    if (frame.cut && drawn_past(samples, frame.width, frame.height, kPictureUncut)) {
      CutPlan plan = motion_spec(m, frame, across, down, std::move(samples));
      // The picture as the graph cuts it: its own size, or its drawn size where it is larger.
      const bool shrunk = drawn && larger_than_drawn(*png, *drawn);
      const PngSize size = shrunk ? PngSize{drawn->width, drawn->height} : *png;
      plan.pw = size.width;
      plan.ph = size.height;
      // Cut before the conversion, so a large picture is converted only where it shows; the
      // flips come after the cut, which takes their mirrored place.
      plan.mirror_x = t.flipH;
      plan.mirror_y = t.flipV;
      std::vector<CutPiece> pieces = cut_pieces(plan);
      // The pass before the run writes just the part the pieces take (at that size), so the
      // render never decodes the rest. The graph reads either that part or, where the pass
      // could not run, the picture itself: each is brought to the part the same way, and the
      // part already is left as it is.
      std::optional<DrawnSize> noted = drawn;
      if (noted) noted->cut = pieces_region(pieces, size.width, size.height);
      const std::size_t idx = add_input(noted);
      std::string pre = "[" + num(idx) + ":v]";
      std::vector<std::string> reads;
      const auto& part = noted ? noted->cut : std::nullopt;
      if (shrunk) {
        // A picture of the part's size is the copy: no picture larger than drawn has that size.
        const auto keep = [&](std::uint32_t side, std::string_view own) {
          return part ? fill("'if(eq(iw\\,{})*eq(ih\\,{})\\,{}\\,{})'",
                             {integer(part->width), integer(part->height), own, integer(side)})
                      : integer(side);
        };
        reads.push_back(fill("scale={}:{}", {keep(size.width, "iw"), keep(size.height, "ih")}));
      }
      if (part) reads.push_back(cut_to_region(pieces, *part));
      pre += join(reads, ",");
      auto [pictures, overlays] =
          cut_chains(pieces, pre, ",format=rgba" + flips, cur, next,
                     CutLabels{"oimg", "opart", "ocut", n}, options, shown);
      entries.push_back(std::move(pictures));
      entries.push_back(std::move(overlays));
      cur = next;
      continue;
    }
    const std::size_t idx = add_input(drawn);
    std::string chain = fill("[{}:v]format=rgba", {num(idx)}) + flips + "," + zoom(m.S, across, down);
    if (m.rotates) chain += "," + rotation(m, frame);
    entries.push_back(chain + "[oimg" + n + "]");
    entries.push_back(fill("{0}[oimg{1}]overlay=x='{2}':y='{3}'{4}:enable='{5}'{6}",
                           {cur, n, place_x(m, frame), place_y(m, frame), options, shown, next}));
    cur = next;
  }
  return std::pair{join(entries, ";"), cur};
}

}  // namespace vx::exporter
