/*
 * Writes the filter-graph chains for one video clip: retiming, fitting to the output frame, censor
 * boxes, colour look, finishing effects, fades and an optional transform onto a black canvas.
 * build_segment_chain pushes its chains onto the caller's vector and ends them at the label
 * "[{prefix}{index}]". A transform is drawn either as a whole picture overlaid on the canvas, or
 * through picture_cut's cut plans when the frame allows cutting and drawn_past reports the picture
 * reaching past kClipUncut. The bool result is true only for a clip that needs nothing beyond the
 * plain fit. probe_segment_chain asks that question of one segment, using a throwaway vector.
 */
#include "export/clip_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <tuple>

#include "export/graph_text.hpp"
#include "export/picture_cut.hpp"

namespace vx::exporter {

namespace {

// A colour look's name and the filter text appended for it.
struct Look {
  std::string_view name;
  std::string_view filter;
};

// look_filter searches this table by exact name.
constexpr std::array<Look, 9> kLooks{{
    {"bw", "colorchannelmixer=0.30:0.50:0.20:0:0.30:0.50:0.20:0:0.30:0.50:0.20,eq=contrast=1.06"},
    {"warm",
     "colorbalance=rm=0.06:bm=-0.06:rh=0.04:bh=-0.04,eq=saturation=1.10:contrast=1.04:gamma_r=1.05:"
     "gamma_b=0.95"},
    {"cool",
     "colorbalance=bm=0.06:rm=-0.05:bh=0.04:rh=-0.03,eq=saturation=1.05:contrast=1.04:gamma_b=1.06:"
     "gamma_r=0.96"},
    {"film", "curves=preset=vintage,eq=saturation=0.90:contrast=0.98"},
    {"moody",
     "curves=master='0/0 0.2/0.12 0.8/0.82 1/1',eq=saturation=0.80:contrast=1.06,colorbalance=bs=0.06:"
     "rs=-0.05"},
    {"faded", "curves=master='0/0.08 1/0.92',eq=saturation=0.94"},
    {"punch", "curves=master='0/0 0.25/0.15 0.5/0.5 0.75/0.85 1/1',eq=saturation=1.08"},
    {"golden",
     "colorbalance=rh=0.08:rm=0.05:bh=-0.06:bm=-0.04,eq=saturation=1.06:contrast=1.02:brightness=0.02"},
    {"vibrant", "eq=saturation=1.30:contrast=1.08"},
}};

// Fits the picture inside W×H, keeping its aspect, and centres it on padding. For example, a
// 1000×1000 source in a 1920×1080 frame becomes 1080×1080, with 420 pixels of padding on each
// side.
std::string fit_text(const std::string& W, const std::string& H) {
  return fill("scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2",
              {W, H});
}

// Freeze or speed change, written before the fit; ends with "," when present.
std::string retime_piece(const ClipView& c, std::uint32_t fps) {
  // A picture is one looped frame already: freezing it again would add the hold on top.
  if (c.frozen && !c.isImage) {
    // The input is two frames long and the hold extends the stream from its end, not from
    // the one frame kept: hold for the clip's length less those two frames.
    const double hold = std::max(c.durSec - 2.0 / fps, 0.0);
    // select keeps only frame 0, setpts restarts its time at 0, and tpad clones it for the hold.
    // Example: at 30 fps with durSec 3, the hold is 3 − 2/30 = 2.933 s.
    return fill("select='eq(n\\,0)',setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={},",
                {fixed(hold, 3)});
  }
  // Speed s multiplies timestamps by 1/s, so speed 2 writes setpts=0.500000*PTS and halves the
  // length. Pictures are never retimed here.
  if (!c.isImage && std::fabs(c.speed - 1.0) > 1e-9)
    return fill("setpts={}*PTS,", {fixed(1.0 / c.speed, 6)});
  return {};
}

// Negative margins count as 0.
std::string crop_piece(const Crop& crop, std::uint32_t W, std::uint32_t H) {
  const double l = std::max(crop.l, 0.0);
  const double t = std::max(crop.t, 0.0);
  const double r = std::max(crop.r, 0.0);
  const double b = std::max(crop.b, 0.0);
  // Margins that total at most 1e-4 mean no crop. Otherwise, for example with W 1920 and l = r =
  // 0.1, about 1536 pixels are kept, starting about 192 in. pad then restores the full size, with
  // the kept part at that same offset.
  if (l + t + r + b <= 1e-4) return {};
  // The kept rectangle stays in place; the margins become black.
  return fill(",crop={0}:{1}:{2}:{3},pad={4}:{5}:{2}:{3}:black",
              {integer(even_pixels((1 - l - r) * W * 0.5)),
               integer(even_pixels((1 - t - b) * H * 0.5)), integer(even_offset(l * W * 0.5)),
               integer(even_offset(t * H * 0.5)), integer(W), integer(H)});
}

// rotate takes radians, and transforms give degrees.
constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// Zoom and rotation of a picture that does not move; the size it is placed with.
struct StaticSize {
  // Filters to append to the picture's chain: the scale, and the rotate when the picture turns.
  std::string filters;
  std::int64_t width;   // as placed: the rotation canvas when it turns
  std::int64_t height;
  // The size before rotation, kept for the cut plan even when width and height hold the rotation
  // canvas.
  std::int64_t scaled_w;
  std::int64_t scaled_h;
};

// Scales by z relative to the frame. A turned picture gets a square canvas as wide as the scaled
// picture's diagonal, so no corner is cut off. Example: z 1 at 1920×1080 with a rotation gives a
// canvas about 2203 pixels square.
StaticSize static_size(double z, double rotation, std::uint32_t W, std::uint32_t H) {
  const std::int64_t sw = even_pixels(W * z * 0.5);
  const std::int64_t sh = even_pixels(H * z * 0.5);
  StaticSize s{fill(",scale={}:{}", {integer(sw), integer(sh)}), sw, sh, sw, sh};
  // Rotations within 1e-4 degrees are treated as none.
  if (std::fabs(rotation) > 1e-4) {
    // Squares in doubles: exact for any sane size and free of integer overflow.
    const double sq = static_cast<double>(sw) * static_cast<double>(sw) +
                      static_cast<double>(sh) * static_cast<double>(sh);
    const std::int64_t d = even_pixels(std::sqrt(sq) * 0.5);
    s.filters += fill(",rotate={0}:ow={1}:oh={1}:fillcolor=black",
                      {fixed(rotation * kRadPerDeg, 6), integer(d)});
    s.width = d;
    s.height = d;
  }
  return s;
}

// The placed picture's corner in the output.
std::pair<std::int64_t, std::int64_t> static_corner(const RenderTransform& t, const StaticSize& s,
                                                    std::uint32_t W, std::uint32_t H) {
  // Centres the placed size, then shifts it by x and y as fractions of the frame. For example, x
  // 0.25 at W 1920 moves the picture 480 pixels right.
  return {round_whole((static_cast<double>(W) - static_cast<double>(s.width)) * 0.5 + t.x * W),
          round_whole((static_cast<double>(H) - static_cast<double>(s.height)) * 0.5 + t.y * H)};
}

std::string static_overlay(const RenderTransform& t, const StaticSize& s, std::uint32_t W,
                           std::uint32_t H, const std::string& idx) {
  const auto [X, Y] = static_corner(t, s, W, H);
  // With shortest=1 the overlay ends with the picture, not with the endless colour canvas below
  // it.
  return fill("[tfbase{0}][tfimg{0}]overlay=x={1}:y={2}:shortest=1[tfout{0}]",
              {idx, integer(X), integer(Y)});
}

// The shaking picture's centre in the output, per frame.
std::pair<std::string, std::string> shake_centre(const RenderTransform& t, const Shake& shake,
                                                 std::uint32_t W, std::uint32_t H) {
  // Each axis adds two sines with different frequencies and phases, weighted 0.6 and 0.4. The
  // weights sum to 1, so the offset never leaves x ± amp or y ± amp.
  const double w = 2 * std::numbers::pi * shake.freq;
  const std::string amp = fixed(shake.amp, 6);
  const std::string sx = fill("({}+{}*(0.6*sin({}*t)+0.4*sin({}*t+1.3)))",
                              {fixed(t.x, 6), amp, fixed(w, 6), fixed(1.7 * w, 6)});
  const std::string sy = fill("({}+{}*(0.6*sin({}*t+0.7)+0.4*sin({}*t+2.1)))",
                              {fixed(t.y, 6), amp, fixed(1.3 * w, 6), fixed(2.1 * w, 6)});
  // Positions are fractions of the frame around its centre, turned into pixels: x 0 means W/2.
  return {fill("(0.5+({}))*{}", {sx, integer(W)}), fill("(0.5+({}))*{}", {sy, integer(H)})};
}

std::string shake_overlay(const RenderTransform& t, const Shake& shake, std::uint32_t W,
                          std::uint32_t H, const std::string& idx) {
  const auto [cx, cy] = shake_centre(t, shake, W, H);
  // Places the shaking centre by subtracting half the overlay's size, re-evaluated on every frame.
  return fill("[tfbase{0}][tfimg{0}]overlay=x='{1}-overlay_w/2':y='{2}-overlay_h/2':eval=frame:"
              "shortest=1[tfout{0}]",
              {idx, cx, cy});
}

// Zoom and rotation evaluated per frame, and the overlay that moves the picture.
std::pair<std::string, std::string> animated(const RenderTransform& t, const TransformAnim& anim,
                                             std::uint32_t W, std::uint32_t H,
                                             const std::string& idx) {
  // Progress runs from 0 to 1 over durSec and then holds at 1. durSec is raised to at least 1 ms
  // so the division is defined. The easing reshapes the progress, and each value moves from its
  // start to its target.
  const std::string p = fill("clip(t/{}\\,0\\,1)", {fixed(std::max(anim.durSec, 0.001), 3)});
  const std::string e = easing_expr(anim.easing, p);
  const TransformTo& to = anim.to;
  const std::string S = anim_value_expr(t.scale, to.scale, e);
  std::string filters = fill(",scale=w='{}':h='{}':eval=frame",
                             {fill("2*round(({})*{}/2)", {S, integer(W)}),
                              fill("2*round(({})*{}/2)", {S, integer(H)})});
  // The rotation canvas is sized once for the whole animation: the frame diagonal times the larger
  // scale, held to 1..4. A fixed size covers the picture at every frame.
  if (std::fabs(t.rotation) > 1e-4 || std::fabs(to.rotation) > 1e-4) {
    const std::string R = anim_value_expr(t.rotation, to.rotation, e);
    const double m = std::clamp(std::max(t.scale, to.scale), 1.0, 4.0);
    const std::int64_t d = even_pixels(std::hypot(static_cast<double>(W), static_cast<double>(H)) * m * 0.5);
    // FFmpeg 5.1's rotate has no eval option; its angle is evaluated per frame anyway.
    filters += fill(",rotate=a='({0})*PI/180':ow={1}:oh={1}:fillcolor=black", {R, integer(d)});
  }
  const std::string Xe = anim_value_expr(t.x, to.x, e);
  const std::string Ye = anim_value_expr(t.y, to.y, e);
  // The picture's centre starts at the frame centre and moves by x·W and y·H.
  std::string overlay =
      fill("[tfbase{0}][tfimg{0}]overlay=x='{1}':y='{2}':eval=frame:shortest=1[tfout{0}]",
           {idx, fill("(({0}-overlay_w)/2)+({1})*{0}", {integer(W), Xe}),
            fill("(({0}-overlay_h)/2)+({1})*{0}", {integer(H), Ye})});
  return {std::move(filters), std::move(overlay)};
}


// Main-track clips are drawn one (two in a crossfade) at a time: up to twice the frame each way
// they cost little, so the uncut graph stays; past it only the part the frame shows is drawn.
constexpr double kClipUncut = 2;

// The cut form of a clip's transform: the pictures' chains, then the overlays onto the canvas.
std::pair<std::string, std::string> cut_clip(CutPlan plan, const std::string& picture,
                                             std::uint32_t W, std::uint32_t H,
                                             const std::string& idx) {
  // The cut pieces always cover the whole output frame with even sizes and black fill, whatever
  // the caller's plan held.
  plan.pw = W;
  plan.ph = H;
  plan.W = W;
  plan.H = H;
  plan.even = true;
  plan.fill = "black";
  // The cut chains read the picture and draw onto [tfbase{idx}] at [tfout{idx}]. Positions are
  // evaluated per frame, and the result ends with the picture.
  return cut_chains(cut_pieces(plan), picture, "", fill("[tfbase{}]", {idx}),
                    fill("[tfout{}]", {idx}), CutLabels{"tfimg", "tfpart", "tfcut", idx},
                    ":eval=frame:shortest=1", "");
}

// A picture that stands still (or only shakes): one size, one angle.
CutPlan still_plan(std::int64_t sw, std::int64_t sh, double rotation) {
  // Sizes are kept as graph text. theta and d stay empty when the picture does not turn, and
  // still_at reads that emptiness as no rotation.
  CutPlan plan;
  plan.qw = integer(sw);
  plan.qh = integer(sh);
  if (std::fabs(rotation) > 1e-4) {
    plan.theta = fixed(rotation * std::numbers::pi / 180.0, 6);
    const double sq = static_cast<double>(sw) * static_cast<double>(sw) +
                      static_cast<double>(sh) * static_cast<double>(sh);
    plan.d = integer(even_pixels(std::sqrt(sq) * 0.5));
  }
  return plan;
}

// Reads the plan's texts back as numbers, so each sample tests exactly the size and angle the
// graph will draw.
DrawnAt still_at(const CutPlan& plan, double cx, double cy) {
  DrawnAt a;
  a.qw = std::strtod(plan.qw.c_str(), nullptr);
  a.qh = std::strtod(plan.qh.c_str(), nullptr);
  a.rotates = !plan.theta.empty();
  a.theta = a.rotates ? std::strtod(plan.theta.c_str(), nullptr) : 0;
  a.d = a.rotates ? std::strtod(plan.d.c_str(), nullptr) : 0;
  a.cx = cx;
  a.cy = cy;
  return a;
}

}  // namespace

// Returns the look with a leading comma, ready to append to a chain. An unknown or empty name
// gives an empty string.
std::string look_filter(std::string_view name) {
  for (const Look& l : kLooks)
    if (l.name == name) return "," + std::string(l.filter);
  return {};
}

// The fade-out starts fadeOutSec before dur, but never before 0. For example, dur 5 with a 2 s
// fade-out starts the fade at 3.
std::string fade_filters(double fadeInSec, double fadeOutSec, double dur) {
  std::string s;
  if (fadeInSec > 0) s += fill(",fade=t=in:st=0:d={}", {fixed(fadeInSec, 3)});
  if (fadeOutSec > 0)
    s += fill(",fade=t=out:st={}:d={}",
              {fixed(std::max(dur - fadeOutSec, 0.0), 3), fixed(fadeOutSec, 3)});
  return s;
}

// Each strength is capped at 1. Grain strength is 44·g rounded, at least 1. Glow blurs a copy with
// sigma 8·m+2 and screens it back at opacity 0.2+0.5·m, so a glow of 1 gives sigma 10 at 0.7.
// index keeps the glow's labels apart between clips.
std::string finish_filters(std::size_t index, const Effects* effects) {
  if (!effects) return {};
  std::string s;
  if (effects->vignette > 0)
    s += fill(",vignette=a={}", {fixed(0.5 + 0.9 * std::min(effects->vignette, 1.0), 4)});
  if (effects->grain > 0) {
    const std::int64_t c0s = std::max<std::int64_t>(round_whole(44 * std::min(effects->grain, 1.0)), 1);
    s += fill(",noise=c0s={}:allf=t+u", {integer(c0s)});
  }
  if (effects->glow > 0) {
    const double m = std::min(effects->glow, 1.0);
    const std::int64_t sigma = std::max<std::int64_t>(round_whole(8 * m + 2), 1);
    s += fill(
        ",split[ga{0}][gb{0}];[gb{0}]gblur=sigma={1}[gbl{0}];[ga{0}][gbl{0}]blend=all_mode=screen:"
        "all_opacity={2}",
        {std::to_string(index), integer(sigma), fixed(0.2 + 0.5 * m, 3)});
  }
  return s;
}

// Each box splits the current stream, crops its region, pixelates or blurs it, and overlays it
// back at the same spot only between atSec and atSec+durSec. Each box reads the previous box's
// output. The chains are returned with the last label, which is the input label when there are no
// censors.
std::pair<std::string, std::string> censor_filters(std::string_view label,
                                                   std::span<const Censor> censors,
                                                   std::uint32_t W, std::uint32_t H,
                                                   std::size_t index) {
  std::string chains;
  std::string cur(label);
  const std::string idx = std::to_string(index);
  for (std::size_t k = 0; k < censors.size(); ++k) {
    const Censor& c = censors[k];
    const std::int64_t bw = even_pixels(c.w * W * 0.5);
    const std::int64_t bh = even_pixels(c.h * H * 0.5);
    const std::int64_t bx = even_offset(c.x * W * 0.5);
    const std::int64_t by = even_offset(c.y * H * 0.5);
    const double s = std::clamp(c.strength, 0.0, 1.0);
    const std::string box = fill("crop={}:{}:{}:{}", {integer(bw), integer(bh), integer(bx), integer(by)});
    std::string filter;
    if (c.kind == "mosaic") {
      // Mosaic blocks grow from 6% to 28% of the box height with strength, and are at least 2
      // pixels. The box is shrunk to about one pixel per block, then enlarged back with
      // nearest-neighbour scaling. Example: bh 200 at strength 0.5 gives blocks of 34.
      const std::int64_t block = std::max<std::int64_t>(round_whole((0.06 + 0.22 * s) * bh), 2);
      const double per_w = static_cast<double>(bw) / static_cast<double>(block);
      const double per_h = static_cast<double>(bh) / static_cast<double>(block);
      filter = box + fill(",scale={2}:{3}:flags=neighbor,scale={0}:{1}:flags=neighbor",
                          {integer(bw), integer(bh), integer(even_pixels(std::max(per_w, 2.0) * 0.5)),
                           integer(even_pixels(std::max(per_h, 2.0) * 0.5))});
    } else {
      // Any kind other than "mosaic" blurs. The radius grows from 0.5% to 3.5% of the frame's
      // smaller side, at least 1: a side of 1080 at strength 1 gives 38.
      const std::int64_t radius = std::max<std::int64_t>(
          round_whole((0.005 + 0.03 * s) * std::min(W, H)), 1);
      // FFmpeg refuses a radius above half the smaller side of each plane, and the chroma
      // planes of a subsampled picture are smaller than the box: each plane's radius is
      // bounded by its own size, which boxblur knows as w/h and cw/ch.
      filter = box + fill(
                         ",boxblur=luma_radius='min({0}\\,min(w\\,h)/2)':luma_power=1:"
                         "chroma_radius='min({0}\\,min(cw\\,ch)/2)':chroma_power=1",
                         {integer(radius)});
    }
    // Labels carry both the clip index and the box number, so boxes of different clips never share
    // a label.
    const std::string next = fill("[cen{}_{}]", {idx, std::to_string(k)});
    if (!chains.empty()) chains += ';';
    chains += fill(
        "{0}split[cb{1}_{2}][cr{1}_{2}];[cr{1}_{2}]{3}[cp{1}_{2}];[cb{1}_{2}][cp{1}_{2}]overlay=x={4}:"
        "y={5}:enable='between(t\\,{6}\\,{7})'{8}",
        {cur, idx, std::to_string(k), filter, integer(bx), integer(by),
         fixed(std::max(c.atSec, 0.0), 3), fixed(c.atSec + c.durSec, 3), next});
    // The next box reads the region this one just wrote.
    cur = next;
  }
  return {std::move(chains), std::move(cur)};
}

// The plain fit, followed by the frame rate, the pixel format and square pixels, with none of a
// clip's own steps.
std::string base_scale_chain(const Frame& frame) {
  return fit_text(integer(frame.width), integer(frame.height)) +
         fill(",fps={},format=yuv420p,setsar=1", {integer(frame.fps)});
}

// index is both the input number read and the suffix of every label this clip writes. tail is
// spliced in just before the output label, which is prefix followed by index.
bool build_segment_chain(std::size_t index, const ClipView& clip, const Frame& frame,
                         std::string_view tail, std::string_view prefix,
                         std::vector<std::string>& chains) {
  const std::uint32_t W = frame.width;
  const std::uint32_t H = frame.height;
  const std::string idx = std::to_string(index);
  const std::string fps = integer(frame.fps);
  const std::string fit = fit_text(integer(W), integer(H));
  const std::string out = fill("[{}{}]", {prefix, idx});
  // retime is kept aside because the return value still needs it after pre has been cleared.
  const std::string retime = retime_piece(clip, frame.fps);

  // The frame rate is set once, straight after the first fit and before any overlay: FFmpeg
  // 5.1's overlay ends its output at its last frame's timestamp, so a frame-rate filter after
  // an overlay (a censor box or the placement canvas) would drop the clip's last frame.
  std::string rate = ",fps=" + fps;
  // The first chain reads the video of input number index.
  std::string cur = fill("[{}:v]", {idx});
  std::string pre = retime;
  // With censors, the fitted picture gets its own label for the box chains. Because pre and rate
  // were already used there, they are cleared so the next chain does not apply them twice.
  if (!clip.censors.empty()) {
    // Boxes act on the fitted, retimed picture, before any transform moves it.
    const std::string fitted = fill("[nz{}]", {idx});
    chains.push_back(cur + pre + fit + rate + fitted);
    auto [boxes, label] = censor_filters(fitted, clip.censors, W, H, index);
    chains.push_back(std::move(boxes));
    cur = std::move(label);
    pre.clear();
    rate.clear();
  }

  // Look, effects and fades come after any transform, so they act on the whole canvas, including
  // its black margins.
  const std::string look = look_filter(clip.colorLook);
  const std::string fin = finish_filters(index, clip.effects);
  const std::string fades = fade_filters(clip.fadeInSec, clip.fadeOutSec, clip.durSec);

  // Without a transform, everything goes into one chain. The result is true only when no look,
  // effect, fade, retime or censor was added.
  if (!clip.transform) {
    chains.push_back(fill("{0}{1}{2}{3}{4}{5}{6},format=yuv420p,setsar=1{7}{8}",
                          {cur, pre, fit, rate, look, fin, fades, tail, out}));
    return look.empty() && fin.empty() && fades.empty() && retime.empty() &&
           clip.censors.empty();
  }

  const RenderTransform& t = *clip.transform;
  // Flips and crop act on the fitted picture, before any scaling or turning.
  std::string picture = cur + pre + fit + rate;
  if (t.flipH) picture += ",hflip";
  if (t.flipV) picture += ",vflip";
  if (t.crop) picture += crop_piece(*t.crop, W, H);

  std::string overlay;
  std::optional<std::pair<std::string, std::string>> cut;
  // Exactly one placement is chosen, in this order of priority: shake, then animation, then a
  // still picture.
  if (t.shake) {
    // The shaking picture is enlarged so its edges stay outside the frame.
    const double z = std::max(t.scale, 0.01) * (1 + 2.6 * t.shake->amp);
    // Example: scale 1 with amp 0.05 enlarges the picture by 1.13.
    const StaticSize size = static_size(z, t.rotation, W, H);
    CutPlan plan = still_plan(size.scaled_w, size.scaled_h, t.rotation);
    // The still size is first tested at the frame centre. If cutting is allowed and the picture
    // reaches too far, nine samples at the centre shifted by −amp, 0 and +amp on each axis bound
    // where the shaking picture can be.
    if (frame.cut && drawn_past({still_at(plan, W / 2.0, H / 2.0)}, W, H, kClipUncut)) {
      // The centre stays within amp of its place either way.
      for (double ox : {-1.0, 0.0, 1.0})
        for (double oy : {-1.0, 0.0, 1.0})
          plan.samples.push_back(still_at(plan, (0.5 + t.x + ox * t.shake->amp) * W,
                                          (0.5 + t.y + oy * t.shake->amp) * H));
      plan.may_split = false;
      // The cut plan's centre uses the same per-frame expression as the uncut shake overlay.
      std::tie(plan.cx, plan.cy) = shake_centre(t, *t.shake, W, H);
      cut = cut_clip(std::move(plan), picture, W, H, idx);
    } else {
      picture += size.filters;
      overlay = shake_overlay(t, *t.shake, W, H, idx);
    }
  } else if (t.anim) {
    const TransformAnim& a = *t.anim;
    CutPlan plan;
    // At least 1 ms, as in animated(), so the progress divisions stay defined.
    const double dur = std::max(a.durSec, 0.001);
    const double m = std::clamp(std::max(t.scale, a.to.scale), 1.0, 4.0);
    const bool rotates = std::fabs(t.rotation) > 1e-4 || std::fabs(a.to.rotation) > 1e-4;
    // The same canvas size that animated() writes: the frame diagonal times the larger scale, held
    // to 1..4.
    const double d = static_cast<double>(
        even_pixels(std::hypot(static_cast<double>(W), static_cast<double>(H)) * m * 0.5));
    // Samples cover the animation, or the clip if it is shorter, at the step 0.5/fps. The clip's
    // end is added when it comes later, because the picture holds its final place after the
    // animation.
    std::vector<double> times = sample_times(0, std::min(dur, std::max(clip.durSec, 0.0)),
                                             0.5 / frame.fps);
    if (clip.durSec > times.back()) times.push_back(clip.durSec);
    for (double at : times) {
      // Divides by the duration as printed with three decimals, so the samples use the same value
      // as the graph text.
      const double e = eased(a.easing, std::clamp(at / std::strtod(fixed(dur, 3).c_str(), nullptr), 0.0, 1.0));
      DrawnAt s;
      s.t = at;
      const double S = anim_value(t.scale, a.to.scale, e);
      // Rounds to even sizes in the same way as the graph's 2*round(.../2) expression.
      s.qw = 2 * std::round(S * W / 2);
      s.qh = 2 * std::round(S * H / 2);
      s.rotates = rotates;
      s.theta = anim_value(t.rotation, a.to.rotation, e) * std::numbers::pi / 180;
      s.d = d;
      s.cx = W / 2.0 + anim_value(t.x, a.to.x, e) * W;
      s.cy = H / 2.0 + anim_value(t.y, a.to.y, e) * H;
      plan.samples.push_back(s);
    }
    // When cutting, the plan receives per-frame text matching animated(), and the numeric samples
    // stay in the plan.
    if (frame.cut && drawn_past(plan.samples, W, H, kClipUncut)) {
      const std::string p = fill("clip(t/{}\\,0\\,1)", {fixed(dur, 3)});
      const std::string e = easing_expr(a.easing, p);
      const std::string S = anim_value_expr(t.scale, a.to.scale, e);
      plan.qw = fill("2*round(({})*{}/2)", {S, integer(W)});
      plan.qh = fill("2*round(({})*{}/2)", {S, integer(H)});
      if (rotates) {
        plan.theta = fill("({})*PI/180", {anim_value_expr(t.rotation, a.to.rotation, e)});
        plan.d = integer(static_cast<std::int64_t>(d));
      }
      plan.cx = fill("({0}/2+({1})*{0})", {integer(W), anim_value_expr(t.x, a.to.x, e)});
      plan.cy = fill("({0}/2+({1})*{0})", {integer(H), anim_value_expr(t.y, a.to.y, e)});
      cut = cut_clip(std::move(plan), picture, W, H, idx);
    } else {
      auto [filters, moving] = animated(t, a, W, H, idx);
      picture += filters;
      overlay = std::move(moving);
    }
  } else {
    // A still picture's scale is at least 0.01.
    const StaticSize size = static_size(std::max(t.scale, 0.01), t.rotation, W, H);
    CutPlan plan = still_plan(size.scaled_w, size.scaled_h, t.rotation);
    const auto [X, Y] = static_corner(t, size, W, H);
    // The centre comes from the rounded corner, so the cut form places the picture at the same
    // pixel as the uncut overlay.
    const double cx = static_cast<double>(X) + static_cast<double>(size.width) / 2.0;
    const double cy = static_cast<double>(Y) + static_cast<double>(size.height) / 2.0;
    plan.samples.push_back(still_at(plan, cx, cy));
    if (frame.cut && drawn_past(plan.samples, W, H, kClipUncut)) {
      plan.cx = shortest(cx);
      plan.cy = shortest(cy);
      cut = cut_clip(std::move(plan), picture, W, H, idx);
    } else {
      picture += size.filters;
      overlay = static_overlay(t, size, W, H, idx);
    }
  }

  // The cut form's picture chains and its overlay chain are pushed with the canvas between them,
  // in the same order as in the uncut form.
  if (cut) {
    chains.push_back(std::move(cut->first));
    // A black canvas at the output size and rate. Overlays with shortest=1 end it together with
    // the picture.
    chains.push_back(fill("color=c=black:s={}x{}:r={}[tfbase{}]", {integer(W), integer(H), fps, idx}));
    chains.push_back(std::move(cut->second));
    const std::string finish = look + fin + fades + ",format=yuv420p,setsar=1";
    // finish always begins with a comma, coming from the look, an effect, a fade or the format
    // step. substr(1) drops that comma because the chain starts at a label.
    chains.push_back(fill("[tfout{}]{}{}{}", {idx, std::string_view(finish).substr(1), tail, out}));
    // A transformed clip always needs the canvas, so the result is false.
    return false;
  }
  chains.push_back(fill("{}[tfimg{}]", {picture, idx}));
  chains.push_back(fill("color=c=black:s={}x{}:r={}[tfbase{}]", {integer(W), integer(H), fps, idx}));
  chains.push_back(std::move(overlay));
  // The canvas already runs at the output rate; the finishing pieces follow the label directly.
  const std::string finish = look + fin + fades + ",format=yuv420p,setsar=1";
  chains.push_back(fill("[tfout{}]{}{}{}", {idx, std::string_view(finish).substr(1), tail, out}));
  return false;
}

// Builds into a throwaway vector with a fixed 1920×1080 frame at 30 fps. Only the result is kept:
// whether the segment needs any work beyond the plain fit.
bool probe_segment_chain(const RenderSegment& segment) {
  std::vector<std::string> scratch;
  return build_segment_chain(0, clip_view(segment), Frame{1920, 1080, 30}, "", "v", scratch);
}

// Returns the freeze or speed-change piece, ending in a comma when present, or an empty string.
std::string retime_filters(const ClipView& clip, std::uint32_t fps) {
  return retime_piece(clip, fps);
}

}  // namespace vx::exporter
