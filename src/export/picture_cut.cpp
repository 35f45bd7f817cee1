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
Window seen(const DrawnAt& s, const CutSpec& spec) {
  double l = 0, t = 0, r = spec.W, b = spec.H;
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
  w.x0 = std::max(w.x0, 0.0) * spec.pw / s.qw;
  w.x1 = std::min(w.x1, s.qw) * spec.pw / s.qw;
  w.y0 = std::max(w.y0, 0.0) * spec.ph / s.qh;
  w.y1 = std::min(w.y1, s.qh) * spec.ph / s.qh;
  return w;
}

// The cut of a stretch of samples, in whole pixels of the picture, with room for the scaler's
// kernel around it.
struct Cut {
  std::int64_t x = 0, y = 0, w = 2, h = 2;
  double fx = 0, fy = 0;  // the largest zoom factors of the stretch
};

Cut cut_of(const std::vector<Window>& seen_at, const CutSpec& spec, std::size_t from, std::size_t to) {
  Window u;
  double fx = 0, fy = 0, fmin = std::numeric_limits<double>::infinity();
  for (std::size_t i = from; i < to; ++i) {
    u.add(seen_at[i]);
    const DrawnAt& s = spec.samples[i];
    fx = std::max(fx, s.qw / spec.pw);
    fy = std::max(fy, s.qh / spec.ph);
    fmin = std::min({fmin, s.qw / spec.pw, s.qh / spec.ph});
  }
  Cut c;
  c.fx = fx;
  c.fy = fy;
  if (u.empty()) return c;  // nothing shows: any small part, placed where it lies, off the frame
  // The scaler reads two pixels beyond each output pixel's source when enlarging, more when
  // shrinking; a pixel more covers rounding.
  const double margin = 2 + std::ceil(2 / std::max(fmin, 1e-3));
  const double pw = spec.pw, ph = spec.ph;
  double x0 = std::clamp(std::floor(u.x0 - margin), 0.0, pw);
  double y0 = std::clamp(std::floor(u.y0 - margin), 0.0, ph);
  double x1 = std::clamp(std::ceil(u.x1 + margin), 0.0, pw);
  double y1 = std::clamp(std::ceil(u.y1 + margin), 0.0, ph);
  if (spec.even) {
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
           const CutSpec& spec, std::size_t from, std::size_t to,
           std::vector<std::pair<std::size_t, std::size_t>>& out, std::size_t& budget) {
  const bool rotates = spec.samples[from].rotates;
  const double most = *std::max_element(single.begin() + static_cast<std::ptrdiff_t>(from),
                                        single.begin() + static_cast<std::ptrdiff_t>(to));
  const double frame = 4.0 * spec.W * spec.H;
  if (to - from >= 2 && budget > 1 &&
      cost(cut_of(seen_at, spec, from, to), rotates) > std::max(frame, 4 * most)) {
    --budget;
    const std::size_t mid = from + (to - from) / 2;
    split(seen_at, single, spec, from, mid, out, budget);
    split(seen_at, single, spec, mid, to, out, budget);
    return;
  }
  out.emplace_back(from, to);
}

std::string num(std::int64_t v) { return integer(v); }

std::string when(const CutSpec& spec, std::size_t from, std::size_t to) {
  std::string w;
  if (from > 0)
    w = fill("gte(t\\,{})", {fixed((spec.samples[from - 1].t + spec.samples[from].t) / 2, 6)});
  if (to < spec.samples.size()) {
    if (!w.empty()) w += '*';
    w += fill("lt(t\\,{})", {fixed((spec.samples[to - 1].t + spec.samples[to].t) / 2, 6)});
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

std::vector<CutPiece> cut_pieces(const CutSpec& spec) {
  std::vector<Window> seen_at;
  std::vector<double> single;
  for (std::size_t i = 0; i < spec.samples.size(); ++i) {
    seen_at.push_back(seen(spec.samples[i], spec));
    single.push_back(cost(cut_of(seen_at, spec, i, i + 1), spec.samples[i].rotates));
  }
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  std::size_t budget = spec.may_split ? kMostPieces : 1;
  if (!spec.samples.empty()) split(seen_at, single, spec, 0, spec.samples.size(), stretches, budget);

  const std::string pw = shortest(spec.pw), ph = shortest(spec.ph);
  std::vector<CutPiece> pieces;
  for (const auto& [from, to] : stretches) {
    const Cut c = cut_of(seen_at, spec, from, to);
    CutPiece p;
    const std::int64_t x = spec.mirror_x ? static_cast<std::int64_t>(spec.pw) - c.x - c.w : c.x;
    const std::int64_t y = spec.mirror_y ? static_cast<std::int64_t>(spec.ph) - c.y - c.h : c.y;
    p.crop = fill("crop={}:{}:{}:{}", {num(c.w), num(c.h), num(std::max<std::int64_t>(x, 0)),
                                       num(std::max<std::int64_t>(y, 0))});
    // The cut scaled by the zoom's own factor, per frame. A piece is scaled in every frame but
    // drawn in its own stretch only: outside it, its zoom is held at the stretch's largest, so
    // a cut meant for the wide start of a zoom is never blown up to the zoom's end.
    std::string qw = spec.qw, qh = spec.qh;
    if (stretches.size() > 1) {
      qw = fill("min({}\\,{})", {spec.qw, shortest(std::ceil(c.fx * spec.pw))});
      qh = fill("min({}\\,{})", {spec.qh, shortest(std::ceil(c.fy * spec.ph))});
    }
    const std::string sw = fill("max(2\\,2*round({}*({})/(2*{})))", {num(c.w), qw, pw});
    const std::string sh = fill("max(2\\,2*round({}*({})/(2*{})))", {num(c.h), qh, ph});
    p.zoom = fill(",scale=w='{}':h='{}':eval=frame", {sw, sh});
    // The cut's centre relative to the picture's centre, as fractions of the zoomed size.
    const std::string ax = fixed((static_cast<double>(c.x) + c.w / 2.0) / spec.pw - 0.5, 9);
    const std::string ay = fixed((static_cast<double>(c.y) + c.h / 2.0) / spec.ph - 0.5, 9);
    const std::string dx = fill("({})*({})", {ax, spec.qw});
    const std::string dy = fill("({})*({})", {ay, spec.qh});
    std::string rx = dx, ry = dy, placed_w = spec.qw, placed_h = spec.qh;
    if (!spec.theta.empty()) {
      const double w = static_cast<double>(c.w) * c.fx + 2, h = static_cast<double>(c.h) * c.fy + 2;
      std::int64_t d = even_pixels(std::hypot(w, h) / 2) + 2;
      // Half the difference to the uncut canvas even: a cut centred on the picture then lands
      // on the uncut canvas's even pixels exactly.
      const std::int64_t uncut = std::strtoll(spec.d.c_str(), nullptr, 10);
      if (((uncut - d) / 2) % 2 != 0) d += 2;
      p.zoom += fill(",rotate=a='{0}':ow={1}:oh={1}:fillcolor={2}", {spec.theta, num(d), spec.fill});
      // The cut turns about its own centre: its offset from the picture's centre turns too.
      rx = fill("cos({0})*{1}-sin({0})*{2}", {spec.theta, dx, dy});
      ry = fill("sin({0})*{1}+cos({0})*{2}", {spec.theta, dx, dy});
      placed_w = placed_h = spec.d;
    }
    // Where the uncut overlay puts the picture's corner (truncated, then on even pixels, as
    // overlay places over yuv420p), and the cut's corner from there, on even pixels too.
    const auto at = [](const std::string& centre, const std::string& placed, const std::string& off,
                       std::string_view side) {
      return fill("2*floor(trunc(({0})-({1})/2)/2)+2*round((({1})/2+{2}-{3}/2)/2)",
                  {centre, placed, off, side});
    };
    p.x = at(spec.cx, placed_w, rx, "overlay_w");
    p.y = at(spec.cy, placed_h, ry, "overlay_h");
    p.when = when(spec, from, to);
    pieces.push_back(std::move(p));
  }
  return pieces;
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
