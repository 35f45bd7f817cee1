#include "export/picture_cut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "export/graph_text.hpp"

namespace vx::exporter {

namespace {

// A part of the picture entering the zoom, in its pixels.
struct Window {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
  void add(const Window& o) {
    if (o.empty()) return;
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
};

// The part of the picture that one time shows: the frame (within the rotation canvas) carried
// back through the placement, the rotation and the zoom.
Window seen(const DrawnAt& s, const CutPlan& plan) {
  double l = 0, t = 0, r = plan.W, b = plan.H;
  if (s.rotates) {
    l = std::max(l, s.cx - s.d / 2);
    r = std::min(r, s.cx + s.d / 2);
    t = std::max(t, s.cy - s.d / 2);
    b = std::min(b, s.cy + s.d / 2);
  }
  Window w;
  if (!(r > l && b > t) || !(s.qw > 0 && s.qh > 0)) return w;
  const double c = std::cos(s.rotates ? s.theta : 0), sn = std::sin(s.rotates ? s.theta : 0);
  for (double ox : {l, r})
    for (double oy : {t, b}) {
      // Undo the clockwise turn about the centre.
      const double dx = ox - s.cx, dy = oy - s.cy;
      const double qx = s.qw / 2 + dx * c + dy * sn;
      const double qy = s.qh / 2 - dx * sn + dy * c;
      w.x0 = std::min(w.x0, qx);
      w.x1 = std::max(w.x1, qx);
      w.y0 = std::min(w.y0, qy);
      w.y1 = std::max(w.y1, qy);
    }
  w.x0 = std::max(w.x0, 0.0) * plan.pw / s.qw;
  w.x1 = std::min(w.x1, s.qw) * plan.pw / s.qw;
  w.y0 = std::max(w.y0, 0.0) * plan.ph / s.qh;
  w.y1 = std::min(w.y1, s.qh) * plan.ph / s.qh;
  return w;
}

// The cut of a stretch of samples, in whole pixels of the picture, with room for the scaler's
// kernel around it.
struct Cut {
  std::int64_t x = 0, y = 0, w = 2, h = 2;
  double fx = 0, fy = 0;  // the largest zoom factors of the stretch
};

Cut cut_of(const std::vector<Window>& seen_at, const CutPlan& plan, std::size_t from, std::size_t to) {
  Window u;
  double fx = 0, fy = 0, fmin = std::numeric_limits<double>::infinity();
  for (std::size_t i = from; i < to; ++i) {
    u.add(seen_at[i]);
    const DrawnAt& s = plan.samples[i];
    fx = std::max(fx, s.qw / plan.pw);
    fy = std::max(fy, s.qh / plan.ph);
    fmin = std::min({fmin, s.qw / plan.pw, s.qh / plan.ph});
  }
  Cut c;
  c.fx = fx;
  c.fy = fy;
  if (u.empty()) return c;  // nothing shows: any small part, placed where it lies, off the frame
  // The scaler reads two pixels beyond each output pixel's source when enlarging, more when
  // shrinking; a pixel more covers rounding. Enlarged four times or more, rounding moves a
  // pixel's source by less than half a pixel, which the two already hold, unless chroma is
  // subsampled (its pixels are two of the picture's).
  const double margin =
      fmin >= 4 && !plan.even ? 2 : 2 + std::ceil(2 / std::max(fmin, 1e-3));
  const double pw = plan.pw, ph = plan.ph;
  double x0 = std::clamp(std::floor(u.x0 - margin), 0.0, pw);
  double y0 = std::clamp(std::floor(u.y0 - margin), 0.0, ph);
  double x1 = std::clamp(std::ceil(u.x1 + margin), 0.0, pw);
  double y1 = std::clamp(std::ceil(u.y1 + margin), 0.0, ph);
  if (plan.even) {
    x0 = 2 * std::floor(x0 / 2);
    y0 = 2 * std::floor(y0 / 2);
    x1 = std::min(2 * std::ceil(x1 / 2), pw);
    y1 = std::min(2 * std::ceil(y1 / 2), ph);
  }
  c.x = static_cast<std::int64_t>(x0);
  c.y = static_cast<std::int64_t>(y0);
  c.w = std::max<std::int64_t>(static_cast<std::int64_t>(x1 - x0), 2);
  c.h = std::max<std::int64_t>(static_cast<std::int64_t>(y1 - y0), 2);
  c.x = std::min(c.x, std::max<std::int64_t>(static_cast<std::int64_t>(pw) - c.w, 0));
  c.y = std::min(c.y, std::max<std::int64_t>(static_cast<std::int64_t>(ph) - c.h, 0));
  return c;
}

// Pixels a cut holds once scaled (and rotated).
double cost(const Cut& c, bool rotates) {
  const double w = static_cast<double>(c.w) * c.fx, h = static_cast<double>(c.h) * c.fy;
  return w * h + (rotates ? w * w + h * h : 0);
}

constexpr std::size_t kMostPieces = 32;

// Splits [from, to) while one cut for it holds much more than its single times would.
void split(const std::vector<Window>& seen_at, const std::vector<double>& single,
           const CutPlan& plan, std::size_t from, std::size_t to,
           std::vector<std::pair<std::size_t, std::size_t>>& out, std::size_t& budget) {
  const bool rotates = plan.samples[from].rotates;
  const double most = *std::max_element(single.begin() + static_cast<std::ptrdiff_t>(from),
                                        single.begin() + static_cast<std::ptrdiff_t>(to));
  const double frame = 4.0 * plan.W * plan.H;
  if (to - from >= 2 && budget > 1 &&
      cost(cut_of(seen_at, plan, from, to), rotates) > std::max(frame, 4 * most)) {
    --budget;
    const std::size_t mid = from + (to - from) / 2;
    split(seen_at, single, plan, from, mid, out, budget);
    split(seen_at, single, plan, mid, to, out, budget);
    return;
  }
  out.emplace_back(from, to);
}

std::string num(std::int64_t v) { return integer(v); }

std::string crop_text(const PictureRegion& r) {
  return fill("crop={}:{}:{}:{}", {integer(r.width), integer(r.height), integer(r.x), integer(r.y)});
}

// What the frame can show of one piece's scaled cut, over its stretch: a part of 2 half_w ×
// 2 half_h pixels whose centre lies (off_x, off_y) from the scaled cut's centre, and the
// smallest zoom the piece is held at so that the scaled cut always holds that part. Not `used`
// when it would keep most of the scaled cut, or when no fixed part fits every zoom of the
// stretch.
struct Shown {
  bool used = false;
  std::int64_t half_w = 0, half_h = 0, off_x = 0, off_y = 0;
  double lo_w = 0, lo_h = 0;
};

Shown shown_part(const std::vector<Window>& seen_at, const CutPlan& plan, const Cut& c,
                 std::size_t from, std::size_t to, bool many) {
  Shown s;
  // The frames at the ends of a stretch lie between its samples and their neighbours.
  const std::size_t first = from > 0 ? from - 1 : 0;
  const std::size_t last = std::min(to + 1, plan.samples.size());
  s.lo_w = s.lo_h = std::numeric_limits<double>::infinity();
  for (std::size_t i = first; i < last; ++i) {
    s.lo_w = std::min(s.lo_w, plan.samples[i].qw);
    s.lo_h = std::min(s.lo_h, plan.samples[i].qh);
  }
  const double hi_w = std::ceil(c.fx * plan.pw), hi_h = std::ceil(c.fy * plan.ph);
  const auto held = [&](double q, double lo, double hi) {
    return std::max(lo, many ? std::min(q, hi) : q);
  };
  const auto scaled = [](double side, double q, double p) {
    return std::max(2.0, 2 * std::round(side * q / (2 * p)));
  };
  const double cw = static_cast<double>(c.w), ch = static_cast<double>(c.h);
  const double ccx = static_cast<double>(c.x) + cw / 2, ccy = static_cast<double>(c.y) + ch / 2;
  Window part;
  for (std::size_t i = first; i < last; ++i) {
    // What lies outside the cut is not there to show.
    Window u = seen_at[i];
    u.x0 = std::max(u.x0, static_cast<double>(c.x));
    u.y0 = std::max(u.y0, static_cast<double>(c.y));
    u.x1 = std::min(u.x1, static_cast<double>(c.x) + cw);
    u.y1 = std::min(u.y1, static_cast<double>(c.y) + ch);
    if (u.empty()) continue;
    const double fx = scaled(cw, held(plan.samples[i].qw, s.lo_w, hi_w), plan.pw) / cw;
    const double fy = scaled(ch, held(plan.samples[i].qh, s.lo_h, hi_h), plan.ph) / ch;
    part.add(Window{(u.x0 - ccx) * fx, (u.y0 - ccy) * fy, (u.x1 - ccx) * fx, (u.y1 - ccy) * fy});
  }
  if (part.empty()) return s;
  // Room for the rotation's interpolation and for rounding of the zoom and the placement.
  constexpr double kRoom = 4;
  const auto centre = [&](double a, double b) {
    const double m = std::round((a + b) / 2);
    return static_cast<std::int64_t>(plan.even ? 2 * std::round(m / 2) : m);
  };
  s.off_x = centre(part.x0, part.x1);
  s.off_y = centre(part.y0, part.y1);
  const auto half = [&](double a, double b, std::int64_t off) {
    const double o = static_cast<double>(off);
    return static_cast<std::int64_t>(std::ceil(std::max(o - a, b - o) + kRoom));
  };
  s.half_w = half(part.x0, part.x1, s.off_x);
  s.half_h = half(part.y0, part.y1, s.off_y);
  const double lo_sw = scaled(cw, s.lo_w, plan.pw), lo_sh = scaled(ch, s.lo_h, plan.ph);
  const double hi_sw = scaled(cw, hi_w, plan.pw), hi_sh = scaled(ch, hi_h, plan.ph);
  const bool fits = static_cast<double>(std::llabs(s.off_x) + s.half_w) <= lo_sw / 2 &&
                    static_cast<double>(std::llabs(s.off_y) + s.half_h) <= lo_sh / 2;
  const double kept = 4.0 * static_cast<double>(s.half_w) * static_cast<double>(s.half_h);
  s.used = fits && kept < 0.5 * hi_sw * hi_sh;
  return s;
}

std::string when(const CutPlan& plan, std::size_t from, std::size_t to) {
  std::string w;
  if (from > 0)
    w = fill("gte(t\\,{})", {fixed((plan.samples[from - 1].t + plan.samples[from].t) / 2, 6)});
  if (to < plan.samples.size()) {
    if (!w.empty()) w += '*';
    w += fill("lt(t\\,{})", {fixed((plan.samples[to - 1].t + plan.samples[to].t) / 2, 6)});
  }
  return w;
}

}  // namespace

double eased(std::string_view easing, double p) {
  if (easing == "ease-in") return std::pow(p, 3);
  if (easing == "ease-out") return 1 - std::pow(1 - p, 3);
  if (easing == "ease-in-out") return p < 0.5 ? 4 * std::pow(p, 3) : 1 - std::pow(2 - 2 * p, 3) / 2;
  return p;
}

double anim_value(double a, double b, double e) {
  const auto written = [](double v) { return std::strtod(fixed(v, 6).c_str(), nullptr); };
  if (std::fabs(b - a) < 1e-9) return written(a);
  return written(a) + written(b - a) * e;
}

std::vector<double> sample_times(double from, double to, double step, std::size_t limit) {
  std::vector<double> t;
  if (!(to > from) || !(step > 0)) return {from};
  const double n = std::min(std::ceil((to - from) / step), static_cast<double>(limit - 1));
  const double s = (to - from) / n;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(n); ++i) t.push_back(from + s * static_cast<double>(i));
  return t;
}

bool drawn_past(const std::vector<DrawnAt>& samples, std::uint32_t W, std::uint32_t H,
                double multiple) {
  const double diagonal = std::hypot(static_cast<double>(W), static_cast<double>(H));
  // Sizes are rounded to even pixels: two more than the multiple are still within it.
  for (const DrawnAt& s : samples) {
    if (s.qw > multiple * W + 2 || s.qh > multiple * H + 2) return true;
    if (s.rotates && s.d > multiple * diagonal + 2) return true;
  }
  return false;
}

std::vector<CutPiece> cut_pieces(const CutPlan& plan) {
  std::vector<Window> seen_at;
  std::vector<double> single;
  for (std::size_t i = 0; i < plan.samples.size(); ++i) {
    seen_at.push_back(seen(plan.samples[i], plan));
    single.push_back(cost(cut_of(seen_at, plan, i, i + 1), plan.samples[i].rotates));
  }
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  std::size_t budget = plan.may_split ? kMostPieces : 1;
  if (!plan.samples.empty()) split(seen_at, single, plan, 0, plan.samples.size(), stretches, budget);

  const std::string pw = shortest(plan.pw), ph = shortest(plan.ph);
  const bool many = stretches.size() > 1;
  std::vector<CutPiece> pieces;
  for (const auto& [from, to] : stretches) {
    const Cut c = cut_of(seen_at, plan, from, to);
    CutPiece p;
    const std::int64_t x = plan.mirror_x ? static_cast<std::int64_t>(plan.pw) - c.x - c.w : c.x;
    const std::int64_t y = plan.mirror_y ? static_cast<std::int64_t>(plan.ph) - c.y - c.h : c.y;
    p.region = PictureRegion{static_cast<std::uint32_t>(std::max<std::int64_t>(x, 0)),
                             static_cast<std::uint32_t>(std::max<std::int64_t>(y, 0)),
                             static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h)};
    p.crop = crop_text(p.region);
    const Shown shown = shown_part(seen_at, plan, c, from, to, many);
    // The cut scaled by the zoom's own factor, per frame. A piece is scaled in every frame but
    // drawn in its own stretch only: outside it, its zoom is held at the stretch's largest, so
    // a cut meant for the wide start of a zoom is never blown up to the zoom's end, and at its
    // smallest where the scaled cut must keep room for what the frame shows of it.
    std::string qw = plan.qw, qh = plan.qh;
    if (many) {
      qw = fill("min({}\\,{})", {plan.qw, shortest(std::ceil(c.fx * plan.pw))});
      qh = fill("min({}\\,{})", {plan.qh, shortest(std::ceil(c.fy * plan.ph))});
    }
    if (shown.used) {
      qw = fill("max({}\\,{})", {shortest(shown.lo_w), qw});
      qh = fill("max({}\\,{})", {shortest(shown.lo_h), qh});
    }
    const std::string sw = fill("max(2\\,2*round({}*({})/(2*{})))", {num(c.w), qw, pw});
    const std::string sh = fill("max(2\\,2*round({}*({})/(2*{})))", {num(c.h), qh, ph});
    p.zoom = fill(",scale=w='{}':h='{}':eval=frame", {sw, sh});
    // The cut's centre relative to the picture's centre, as fractions of the zoomed size.
    const std::string ax = fixed((static_cast<double>(c.x) + c.w / 2.0) / plan.pw - 0.5, 9);
    const std::string ay = fixed((static_cast<double>(c.y) + c.h / 2.0) / plan.ph - 0.5, 9);
    std::string dx = fill("({})*({})", {ax, plan.qw});
    std::string dy = fill("({})*({})", {ay, plan.qh});
    double drawn_w = static_cast<double>(c.w) * c.fx, drawn_h = static_cast<double>(c.h) * c.fy;
    if (shown.used) {
      // Only what the frame can show of the scaled cut goes on: the scaler's margin around it
      // is as many source pixels at any zoom, which at a large zoom is most of the scaled cut.
      // The kept part sits at a fixed place from the scaled cut's centre, so it lands where the
      // whole cut would have put it whatever the zoom.
      // The kept part's corner on even pixels: the placement's rounding to even pixels then
      // moves it exactly as it moves the whole cut.
      const auto at = [&](const std::string& side, std::int64_t half, std::int64_t off) {
        return fill("2*floor((({})/2-{}+{})/2)", {side, num(half), num(off)});
      };
      const std::string kx = at(sw, shown.half_w, shown.off_x);
      const std::string ky = at(sh, shown.half_h, shown.off_y);
      p.zoom += fill(",crop={}:{}:x='{}':y='{}'",
                     {num(2 * shown.half_w), num(2 * shown.half_h), kx, ky});
      const std::string ox = fill("({})+{}-({})/2", {kx, num(shown.half_w), sw});
      const std::string oy = fill("({})+{}-({})/2", {ky, num(shown.half_h), sh});
      dx = fill("({}+({}))", {dx, ox});
      dy = fill("({}+({}))", {dy, oy});
      drawn_w = static_cast<double>(2 * shown.half_w);
      drawn_h = static_cast<double>(2 * shown.half_h);
      // A crop keeps the whole scaled frame alive while its part is held; a rotation draws a
      // frame of its own, anything else gets a copy.
      if (plan.theta.empty()) p.zoom += ",copy";
    }
    std::string rx = dx, ry = dy, placed_w = plan.qw, placed_h = plan.qh;
    if (!plan.theta.empty()) {
      const double w = drawn_w + 2, h = drawn_h + 2;
      std::int64_t d = even_pixels(std::hypot(w, h) / 2) + 2;
      // Half the difference to the uncut canvas even: a cut centred on the picture then lands
      // on the uncut canvas's even pixels exactly.
      const std::int64_t uncut = std::strtoll(plan.d.c_str(), nullptr, 10);
      if (((uncut - d) / 2) % 2 != 0) d += 2;
      p.zoom += fill(",rotate=a='{0}':ow={1}:oh={1}:fillcolor={2}", {plan.theta, num(d), plan.fill});
      // The cut turns about its own centre: its offset from the picture's centre turns too.
      rx = fill("cos({0})*{1}-sin({0})*{2}", {plan.theta, dx, dy});
      ry = fill("sin({0})*{1}+cos({0})*{2}", {plan.theta, dx, dy});
      placed_w = placed_h = plan.d;
    }
    // Where the uncut overlay puts the picture's corner (truncated, then on even pixels, as
    // overlay places over yuv420p), and the cut's corner from there, on even pixels too.
    const auto at = [](const std::string& centre, const std::string& placed, const std::string& off,
                       std::string_view side) {
      return fill("2*floor(trunc(({0})-({1})/2)/2)+2*round((({1})/2+{2}-{3}/2)/2)",
                  {centre, placed, off, side});
    };
    p.x = at(plan.cx, placed_w, rx, "overlay_w");
    p.y = at(plan.cy, placed_h, ry, "overlay_h");
    p.when = when(plan, from, to);
    pieces.push_back(std::move(p));
  }
  return pieces;
}

std::optional<PictureRegion> pieces_region(const std::vector<CutPiece>& pieces, std::uint32_t pw,
                                           std::uint32_t ph) {
  if (pieces.empty()) return std::nullopt;
  std::uint32_t x0 = pw, y0 = ph, x1 = 0, y1 = 0;
  for (const CutPiece& p : pieces) {
    x0 = std::min(x0, p.region.x);
    y0 = std::min(y0, p.region.y);
    x1 = std::max(x1, p.region.x + p.region.width);
    y1 = std::max(y1, p.region.y + p.region.height);
  }
  x1 = std::min(x1, pw);
  y1 = std::min(y1, ph);
  if (!(x1 > x0 && y1 > y0) || (x0 == 0 && y0 == 0 && x1 == pw && y1 == ph)) return std::nullopt;
  return PictureRegion{x0, y0, x1 - x0, y1 - y0};
}

std::string cut_to_region(std::vector<CutPiece>& pieces, const PictureRegion& region) {
  for (CutPiece& p : pieces) {
    p.region.x -= std::min(p.region.x, region.x);
    p.region.y -= std::min(p.region.y, region.y);
    p.crop = crop_text(p.region);
  }
  // The corner is held within the picture: a picture that is the region already is kept whole.
  return fill("crop={}:{}:x='min({}\\,iw-ow)':y='min({}\\,ih-oh)'",
              {integer(region.width), integer(region.height), integer(region.x),
               integer(region.y)});
}

std::pair<std::string, std::string> cut_chains(const std::vector<CutPiece>& pieces,
                                               const std::string& pre, const std::string& between,
                                               const std::string& base, const std::string& out,
                                               const CutLabels& labels, const std::string& options,
                                               const std::string& enable) {
  const bool one = pieces.size() == 1;
  const auto label = [&](const std::string& stem, std::size_t j) {
    return "[" + stem + labels.tag + (one ? "" : "_" + std::to_string(j)) + "]";
  };
  const std::string sep = !pre.empty() && pre.back() == ']' ? "" : ",";
  std::string pictures;
  if (one) {
    pictures = pre + sep + pieces[0].crop + between + pieces[0].zoom + label(labels.img, 0);
  } else {
    pictures = pre + sep + "split=" + std::to_string(pieces.size());
    for (std::size_t j = 0; j < pieces.size(); ++j) pictures += label(labels.part, j);
    for (std::size_t j = 0; j < pieces.size(); ++j)
      pictures += ";" + label(labels.part, j) + pieces[j].crop + between + pieces[j].zoom +
                  label(labels.img, j);
  }
  std::string overlays;
  std::string cur = base;
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    const CutPiece& p = pieces[j];
    std::string cond = enable;
    if (!p.when.empty()) cond += (cond.empty() ? "" : "*") + p.when;
    const std::string next = j + 1 == pieces.size() ? out : label(labels.mid, j);
    if (!overlays.empty()) overlays += ';';
    overlays += fill("{0}{1}overlay=x='{2}':y='{3}'{4}{5}{6}",
                     {cur, label(labels.img, j), p.x, p.y, options,
                      cond.empty() ? "" : ":enable='" + cond + "'", next});
    cur = next;
  }
  return {std::move(pictures), std::move(overlays)};
}

}  // namespace vx::exporter
