/*
 * Turns the export's text overlays into one comma-joined chain of drawtext filters.
 * build_text_overlays skips blank, zero-length and subtitle-handled overlays. It writes each kept
 * overlay's escaped text to its own file in the work folder and resolves each font id once. It
 * then appends the filter that drawtext builds from the overlay's size, position, timing and
 * entrance. Font lookup tries the id's brand file, then the fallback brand font, in the resource
 * folder and then the relative folder, and then the system fonts.
 */
#include "export/text_overlays.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "export/graph_text.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text_case.hpp"

namespace vx::exporter {

namespace fs = std::filesystem;

namespace {

struct BrandFont {
  std::string_view id;
  std::string_view file;
};

constexpr std::array<BrandFont, 15> kBrandFonts{{
    {"inter", "Inter-SemiBold.ttf"},
    {"anton", "Anton-Regular.ttf"},
    {"oswald", "Oswald-SemiBold.ttf"},
    {"baloo2", "Baloo2-Bold.ttf"},
    {"caveat", "Caveat-Bold.ttf"},
    {"bungee", "Bungee-Regular.ttf"},
    {"manrope", "Manrope-Bold.ttf"},
    {"fredoka", "Fredoka-SemiBold.ttf"},
    {"fraunces", "Fraunces-SemiBold.ttf"},
    {"bebasNeue", "BebasNeue-Regular.ttf"},
    {"ibmPlexSans", "IBMPlexSans-Medium.ttf"},
    {"archivoBlack", "ArchivoBlack-Regular.ttf"},
    {"dancingScript", "DancingScript-Bold.ttf"},
    {"barlowCondensed", "BarlowCondensed-Bold.ttf"},
    {"playfairDisplay", "PlayfairDisplay-Bold.ttf"},
}};

// drawtext expands "%{...}" and reads "\" as an escape in its text: escaping both keeps the
// text literal.
std::string escape_drawtext(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "\\%";
    else out += c;
  }
  return out;
}

// Accepts six hex digits after trimming and any leading '#', uppercased behind "0x", and anything
// else becomes white. For example, " #ff8800" gives "0xFF8800", and "#fff" gives "white".
std::string colour(std::string_view raw) {
  std::string_view c = text::trim_white_space(raw);
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  if (c.size() != 6) return "white";
  std::string hex = "0x";
  for (char ch : c) {
    const bool digit = ch >= '0' && ch <= '9';
    const bool lower = ch >= 'a' && ch <= 'f';
    const bool upper = ch >= 'A' && ch <= 'F';
    if (!digit && !lower && !upper) return "white";
    hex += lower ? static_cast<char>(ch - 32) : ch;
  }
  return hex;
}

std::int64_t at_least(std::int64_t floor, double v) { return std::max(floor, round_whole(v)); }

std::string drawtext(const Overlay& o, const std::string& font, const std::string& textfile,
                     std::uint32_t H) {
  // A scale that is not finite or is 0 or below acts as 1.
  const double s = std::isfinite(o.scale) && o.scale > 0 ? o.scale : 1.0;
  // The size is a percentage of the output height: sizePct 5 at H 1080 and scale 1 gives 54, never
  // below 8.
  const std::int64_t fs = at_least(8, o.sizePct / 100 * H * s);
  const std::int64_t bb = at_least(1, static_cast<double>(fs) * 0.35);

  // S is the start, clamped at 0. N ends at least 1 ms after S. R, the fade-out, is half the span
  // capped at 0.35 s. E is the entrance length, or R when none is set. For example, atSec 2 with
  // durSec 0.4 gives S 2, N 2.4, R 0.2 and E 0.2.
  const double S = std::max(o.atSec, 0.0);
  const double N = std::max(o.atSec + o.durSec, S + 0.001);
  const double R = std::max(std::min((N - S) / 2, 0.35), 0.001);
  const double E = o.entranceDurSec > 0.001 ? o.entranceDurSec : R;

  const std::string base_x = fill("{}*w-text_w/2", {fixed(o.xFrac, 4)});
  const std::string base_y = fill("h*{}-text_h/2", {fixed(o.yFrac, 4)});
  // p runs from 0 to 1 over E from S. e eases it out as 1-(1-p)². b overshoots past 1 before
  // settling and is 0 at p=0 and 1 at p=1.
  const std::string p = fill("clip((t-{})/{},0,1)", {fixed(S, 3), fixed(E, 3)});
  const std::string e = fill("(1-(1-{0})*(1-{0}))", {p});
  const std::string b =
      fill("(1+2.70158*({0}-1)*({0}-1)*({0}-1)+1.70158*({0}-1)*({0}-1))", {p});
  // out falls from 1 to 0 over the last R seconds before N. The alpha is fade-in times fade-out.
  const std::string out = fill("clip(({}-t)/{},0,1)", {fixed(N, 3), fixed(R, 3)});
  const std::string alpha = fill("({})*({})", {p, out});

  std::string size = integer(fs);
  std::string x = base_x;
  std::string y = base_y;
  std::string a = alpha;
  // pop grows the text from 80% to full size, and bounce drops it from 5% of the height below its
  // place. slide-in comes from 0.6 of the width to the chosen side and fades only out. fade-up and
  // typewriter rise 6% of the height. Any other entrance only fades.
  if (o.entrance == "pop") {
    size = fill("round({}*(0.8+0.2*{}))", {integer(fs), b});
  } else if (o.entrance == "bounce") {
    y = fill("({})+(1-{})*0.05*h", {base_y, b});
  } else if (o.entrance == "slide-in") {
    x = fill("({}){}0.6*w*(1-{})", {base_x, o.entranceDir == "right" ? "+" : "-", e});
    a = out;
  } else if (o.entrance == "fade-up" || o.entrance == "typewriter") {
    y = fill("({})+(1-{})*0.06*h", {base_y, e});
  }

  std::string f = fill("drawtext=fontfile={}:textfile={}:fontcolor={}:fontsize='{}':x='{}':y='{}'",
                       {font, textfile, colour(o.color), size, x, y});
  // box takes precedence over scrim, whose border is twice as wide.
  if (o.box)
    f += fill(":box=1:boxcolor=0x07070A@0.72:boxborderw={}", {integer(bb)});
  else if (o.scrim)
    f += fill(":box=1:boxcolor=0x000000@0.42:boxborderw={}", {integer(2 * bb)});
  if (o.outline)
    f += fill(":borderw={}:bordercolor=0x07070A@0.92",
              {integer(at_least(2, static_cast<double>(fs) * 0.06))});
  if (o.shadow)
    f += fill(":shadowx={0}:shadowy={0}:shadowcolor=0x07070A@0.85",
              {integer(at_least(1, static_cast<double>(fs) * 0.05))});
  f += fill(":enable='between(t,{},{})':alpha='{}'", {fixed(S, 3), fixed(N, 3), a});
  return f;
}

}  // namespace

FontSearch default_font_search() {
  FontSearch s;
  if (auto dir = platform::executable_dir()) s.resource_dir = *dir;
  s.system_fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  return s;
}

std::optional<fs::path> resolve_overlay_font(const FontSearch& search, std::string_view fontId) {
  std::vector<std::string_view> candidates;
  for (const BrandFont& f : kBrandFonts)
    if (f.id == fontId) candidates.push_back(f.file);
  // The fallback comes after any brand match, so an unknown id tries only the fallback before the
  // system fonts.
  candidates.push_back(kFallbackFont);
  for (std::string_view file : candidates) {
    if (search.resource_dir) {
      fs::path p = *search.resource_dir / "fonts" / file;
      if (platform::file_exists(p)) return p;
    }
    fs::path p = fs::path("fonts") / file;
    if (platform::file_exists(p)) return p;
  }
  for (const fs::path& p : search.system_fonts)
    if (platform::file_exists(p)) return p;
  return std::nullopt;
}

Result<std::string> build_text_overlays(const FontSearch& fonts, std::span<const Overlay> overlays,
                                        std::uint32_t H, ExportWorkFolder& work,
                                        bool subtitles_available) {
  // With no overlays, the work folder is never created.
  if (overlays.empty()) return std::string{};
  auto dir = work.get();
  if (!dir) return fail(step_error("overlay temp dir failed", dir.error().text));

  std::map<std::string, std::string, std::less<>> font_cache;
  std::string filters;
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    const Overlay& o = overlays[i];
    const std::string_view trimmed = text::trim_white_space(o.text);
    // viaAss overlays are skipped only when subtitles are available, and are drawn here otherwise.
    if (trimmed.empty() || o.durSec <= 0 || (subtitles_available && o.viaAss)) continue;

    const std::string shown = o.upper ? platform::to_upper(trimmed) : std::string(trimmed);
    // The file is named by the overlay's position in the full list, so the numbers skip wherever
    // overlays are skipped.
    const fs::path file = *dir / ("ov" + integer(std::uint64_t{i}) + ".txt");
    if (auto w = platform::write_file(file, escape_drawtext(shown)); !w)
      return fail(step_error("overlay temp write failed", w.error().text));

    // The cache holds the quoted path per font id, so each id is looked up on disk once.
    auto cached = font_cache.find(o.fontId);
    if (cached == font_cache.end()) {
      const auto found = resolve_overlay_font(fonts, o.fontId);
      // One unresolved font fails the whole build, even after other filters were built.
      if (!found) return fail(std::string(kNoFont));
      cached = font_cache.emplace(o.fontId, quote_filter_text(platform::path_text(*found))).first;
    }

    if (!filters.empty()) filters += ',';
    filters += drawtext(o, cached->second, quote_filter_text(platform::path_text(file)), H);
  }
  return filters;
}

}  // namespace vx::exporter
