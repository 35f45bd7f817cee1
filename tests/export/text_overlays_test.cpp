// Burnt-in text: golden drawtext filters, the text files, the font lookup, and renders on the
// real FFmpeg (hostile text drawn literally, every brand font in place).
#include <gtest/gtest.h>

#include <fstream>

#include "export/graph_text.hpp"
#include "export/text_overlays.hpp"
#include "ffmpeg.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/with.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

Overlay overlay(std::string text, double at = 1, double dur = 2) {
  Overlay o;
  o.text = std::move(text);
  o.atSec = at;
  o.durSec = dur;
  o.xFrac = 0.5;
  o.yFrac = 0.8;
  o.scale = 1;
  o.color = "#ffcc00";
  o.sizePct = 5;
  return o;
}

using test::with;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "font";
}

// A resource folder with a fonts folder holding the named files; no system fonts.
struct Fonts {
  test::TempDir root;
  FontSearch search;
  // The files go under root/fonts, the folder the lookup searches inside resource_dir.
  explicit Fonts(std::initializer_list<const char*> files) {
    search.resource_dir = root.path();
    for (const char* f : files) touch(root / "fonts" / f);
  }
};

TEST(TextOverlays, GoldenFilters) {
  Fonts fonts({"SpaceGrotesk-SemiBold.ttf", "Anton-Regular.ttf"});
  const std::string font = quote_filter_text((fonts.root / "fonts/SpaceGrotesk-SemiBold.ttf").native());
  const std::string anton = quote_filter_text((fonts.root / "fonts/Anton-Regular.ttf").native());
  // A fade-in of 0.350 s from the start at 1.000 s, multiplied by a fade-out of 0.350 s ending at
  // 3.000 s. Most golden cases share it.
  const std::string alpha13 = "(clip((t-1.000)/0.350,0,1))*(clip((3.000-t)/0.350,0,1))";
  const struct {
    const char* name;
    Overlay o;
    // The size comes from the height passed to build_text_overlays: 5% of 1080 is 54, and scale 2
    // gives 108. The tiny-size case shows a floor of 8. Colours that do not parse as hex come out
    // as white, and so does "#fff".
    std::string want;  // after "drawtext=fontfile=F:textfile=T:"
  } cases[] = {
      {"plain", overlay("Hi"),
       "fontcolor=0xFFCC00:fontsize='54':x='0.5000*w-text_w/2':y='h*0.8000-text_h/2':"
       "enable='between(t,1.000,3.000)':alpha='" + alpha13 + "'"},
      {"negative start, tiny size, odd scale and colour",
       with(overlay("Hi", -1, 3), [](auto& o) { o.sizePct = 0; o.scale = -2; o.color = "red"; }),
       "fontcolor=white:fontsize='8':x='0.5000*w-text_w/2':y='h*0.8000-text_h/2':"
       "enable='between(t,0.000,2.000)':alpha='(clip((t-0.000)/0.350,0,1))*(clip((2.000-t)/0.350,0,1))'"},
      {"shortest duration; colour without '#'",
       with(overlay("Hi", 1, 0.001), [](auto& o) { o.color = " ffcc00 "; }),
       "fontcolor=0xFFCC00:fontsize='54':x='0.5000*w-text_w/2':y='h*0.8000-text_h/2':"
       "enable='between(t,1.000,1.001)':alpha='(clip((t-1.000)/0.001,0,1))*(clip((1.001-t)/0.001,0,1))'"},
      {"box, outline, shadow; pop",
       with(overlay("Hi"), [](auto& o) { o.box = true; o.scrim = true; o.outline = true;
                                         o.shadow = true; o.entrance = "pop"; o.color = "#fff"; }),
       "fontcolor=white:fontsize='round(54*(0.8+0.2*(1+2.70158*(clip((t-1.000)/0.350,0,1)-1)*"
       "(clip((t-1.000)/0.350,0,1)-1)*(clip((t-1.000)/0.350,0,1)-1)+1.70158*(clip((t-1.000)/0.350,0,1)-1)*"
       "(clip((t-1.000)/0.350,0,1)-1))))':x='0.5000*w-text_w/2':y='h*0.8000-text_h/2':"
       "box=1:boxcolor=0x07070A@0.72:boxborderw=19:borderw=3:bordercolor=0x07070A@0.92:"
       "shadowx=3:shadowy=3:shadowcolor=0x07070A@0.85:enable='between(t,1.000,3.000)':alpha='" + alpha13 + "'"},
      {"scrim; slide in from the right with its own length",
       with(overlay("Hi"), [](auto& o) { o.scrim = true; o.entrance = "slide-in"; o.entranceDir = "right";
                                         o.entranceDurSec = 0.5; o.color = "#ggg000"; }),
       "fontcolor=white:fontsize='54':x='(0.5000*w-text_w/2)+0.6*w*(1-(1-(1-clip((t-1.000)/0.500,0,1))*"
       "(1-clip((t-1.000)/0.500,0,1))))':y='h*0.8000-text_h/2':box=1:boxcolor=0x000000@0.42:boxborderw=38:"
       "enable='between(t,1.000,3.000)':alpha='clip((3.000-t)/0.350,0,1)'"},
      {"fade-up", with(overlay("Hi"), [](auto& o) { o.entrance = "fade-up"; }),
       "fontcolor=0xFFCC00:fontsize='54':x='0.5000*w-text_w/2':y='(h*0.8000-text_h/2)+(1-(1-(1-clip((t-1.000)/"
       "0.350,0,1))*(1-clip((t-1.000)/0.350,0,1))))*0.06*h':enable='between(t,1.000,3.000)':alpha='" + alpha13 + "'"},
      {"bounce", with(overlay("Hi"), [](auto& o) { o.entrance = "bounce"; o.scale = 2; }),
       "fontcolor=0xFFCC00:fontsize='108':x='0.5000*w-text_w/2':y='(h*0.8000-text_h/2)+(1-(1+2.70158*(clip((t-1.000)/"
       "0.350,0,1)-1)*(clip((t-1.000)/0.350,0,1)-1)*(clip((t-1.000)/0.350,0,1)-1)+1.70158*(clip((t-1.000)/0.350,0,1)-1)*"
       "(clip((t-1.000)/0.350,0,1)-1)))*0.05*h':enable='between(t,1.000,3.000)':alpha='" + alpha13 + "'"},
  };
  // Each case gets its own work folder, so its text file is always ov0.txt and the expected head
  // can name it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    // 1080 is the frame height the font size is taken from. The final true says subtitles are
    // available, which matters only for viaAss overlays.
    const auto got = build_text_overlays(fonts.search, std::vector<Overlay>{c.o}, 1080, work, true);
    ASSERT_TRUE(got) << got.error();
    // The text is never put inline in the filter. It goes through a text file, and both paths pass
    // through quote_filter_text.
    const std::string head = "drawtext=fontfile=" + font + ":textfile=" +
                             quote_filter_text((*work.path() / "ov0.txt").native()) + ":";
    EXPECT_EQ(*got, head + c.want);
  }
  // The id picks its own file.
  test::TempDir parent;
  ExportWorkFolder work(parent.path());
  // The font id "anton" selects Anton-Regular.ttf instead of the fallback. rfind with position 0
  // checks for a prefix.
  const auto got = build_text_overlays(
      fonts.search, std::vector<Overlay>{with(overlay("Hi"), [](auto& o) { o.fontId = "anton"; })},
      1080, work, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rfind("drawtext=fontfile=" + anton + ":", 0), 0u) << *got;
}

// Counts occurrences of what in s. The next search starts one past the last hit, so overlapping
// matches are counted too.
std::size_t count_of(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

TEST(TextOverlays, TextFilesSkipsAndNumbering) {
  Fonts fonts({"SpaceGrotesk-SemiBold.ttf"});
  test::TempDir parent;
  ExportWorkFolder work(parent.path());
  // The blank overlay (index 1) and the zero-length one (index 3) produce no file. The viaAss one
  // (index 4) is skipped while subtitles are available. Files are numbered by list index, not by
  // how many were written, which is why ov2.txt follows ov0.txt.
  const std::vector<Overlay> list{
      overlay(" \t50% off \\o/\xE2\x80\x83"),
      overlay("  \xE3\x80\x80 "),  // white space only
      with(overlay("stra\xC3\x9F" "e"), [](auto& o) { o.upper = true; }),
      overlay("never", 1, 0),
      with(overlay("captioned"), [](auto& o) { o.viaAss = true; }),
  };
  const auto got = build_text_overlays(fonts.search, list, 720, work, true);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(work.path());
  EXPECT_EQ(test::names_in(*work.path()), (std::vector<std::string>{"ov0.txt", "ov2.txt"}));
  // Surrounding white space is trimmed. Each % and each backslash is escaped with a backslash.
  EXPECT_EQ(test::slurp(*work.path() / "ov0.txt"), "50\\% off \\\\o/");
  EXPECT_EQ(test::slurp(*work.path() / "ov2.txt"), "STRASSE");
  // Two filters, and a viaAss overlay is drawn when subtitles are not available.
  EXPECT_EQ(count_of(*got, "drawtext="), 2u);
  // The same work folder is used again, this time with subtitles unavailable. The viaAss overlay
  // at index 4 is now drawn and gets ov4.txt.
  const auto without_subtitles = build_text_overlays(fonts.search, list, 720, work, false);
  ASSERT_TRUE(without_subtitles);
  EXPECT_TRUE(fs::exists(*work.path() / "ov4.txt"));
  EXPECT_NE(without_subtitles->find("ov4.txt"), std::string::npos);
}

TEST(TextOverlays, FailuresCarryTheirOwnTexts) {
  // Nothing to draw: no folder.
  {
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    // An empty list yields an empty filter string and never creates the folder, so path() stays
    // empty.
    const auto got = build_text_overlays(FontSearch{}, {}, 720, work, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "");
    EXPECT_FALSE(work.path());
  }
  // No font anywhere: fails after the text file is written.
  {
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    // There is no fonts folder under parent, and the only system font listed does not exist, so no
    // candidate resolves.
    FontSearch none;
    none.resource_dir = parent.path();
    none.system_fonts = {parent / "missing.ttf"};
    const auto got = build_text_overlays(none, std::vector<Overlay>{overlay("Hi")}, 720, work, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kNoFont);
    // The text file exists even though the call failed, because the text is written before the
    // font is looked up.
    EXPECT_TRUE(fs::exists(*work.path() / "ov0.txt"));
  }
  // The work folder cannot be made.
  {
    test::TempDir parent;
    // The parent of the work folder does not exist, so creating the folder fails. The error
    // carries the OS message.
    ExportWorkFolder work(parent / "missing");
    const auto got = build_text_overlays(FontSearch{}, std::vector<Overlay>{overlay("Hi")}, 720, work, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay temp dir failed: No such file or directory (os error 2)");
  }
  // A text file cannot be written (a folder stands in its place).
  {
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    // get() yields the folder before the build. A directory is placed where the first text file
    // would go, so the write fails.
    fs::create_directory(*work.get() / "ov0.txt");
    const auto got = build_text_overlays(FontSearch{}, std::vector<Overlay>{overlay("Hi")}, 720, work, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay temp write failed: Is a directory (os error 21)");
  }
}

TEST(ResolveOverlayFont, LocationsInOrder) {
  test::TempDir cwd_root;
  const fs::path old = fs::current_path();
  fs::current_path(cwd_root.path());
  touch(cwd_root / "fonts/Inter-SemiBold.ttf");
  touch(cwd_root / "fonts/Oswald-SemiBold.ttf");
  Fonts res({"Oswald-SemiBold.ttf", "SpaceGrotesk-SemiBold.ttf"});
  fs::create_directories(res.root / "fonts/Bungee-Regular.ttf");  // a folder does not count
  test::TempDir sys;
  touch(sys / "b.ttf");
  res.search.system_fonts = {sys / "a.ttf", sys / "b.ttf"};

  const fs::path rf = res.root / "fonts";
  // Oswald exists both in the resource folder and in the current directory's folder. The resource
  // copy wins, and its absolute path is returned.
  EXPECT_EQ(resolve_overlay_font(res.search, "oswald"), rf / "Oswald-SemiBold.ttf");
  // Each candidate is looked for in both folders before the next candidate.
  EXPECT_EQ(resolve_overlay_font(res.search, "inter"), fs::path("fonts/Inter-SemiBold.ttf"));
  // The bungee entry is a directory, so the lookup falls through to the fallback font in the
  // resource folder.
  EXPECT_EQ(resolve_overlay_font(res.search, "bungee"), rf / "SpaceGrotesk-SemiBold.ttf");
  // Ids are matched case for case. "Oswald" matches nothing and gets the fallback, just as the
  // empty id does.
  EXPECT_EQ(resolve_overlay_font(res.search, "Oswald"), rf / "SpaceGrotesk-SemiBold.ttf");
  EXPECT_EQ(resolve_overlay_font(res.search, ""), rf / "SpaceGrotesk-SemiBold.ttf");
  fs::remove(rf / "SpaceGrotesk-SemiBold.ttf");
  // Once the fallback is gone from both folders, system_fonts is tried in order. a.ttf does not
  // exist, so b.ttf is returned.
  EXPECT_EQ(resolve_overlay_font(res.search, "bungee"), sys / "b.ttf");
  FontSearch no_resource = res.search;
  no_resource.resource_dir.reset();
  // Without a resource folder, the font is found only under the current directory and comes back
  // as a relative path.
  EXPECT_EQ(resolve_overlay_font(no_resource, "oswald"), fs::path("fonts/Oswald-SemiBold.ttf"));
  fs::current_path(old);
}

// Renders `filters` over one black frame at t = 1 s; its pixels.
std::vector<std::uint8_t> render_text(const fs::path& dir, const std::string& filters, int w, int h) {
  const fs::path out = dir / "frame.rgb";
  // A 2 s black source at 10 fps is trimmed to start at 1 s, so the single frame written is the
  // one at t = 1. The output is raw rgb24, three bytes per pixel.
  const auto r = test::run_ffmpeg({"-f", "lavfi", "-i",
                                   "color=c=black:s=" + std::to_string(w) + "x" + std::to_string(h) +
                                       ":r=10:d=2",
                                   "-vf", "trim=start=1," + filters, "-frames:v", "1", "-f",
                                   "rawvideo", "-pix_fmt", "rgb24", "file:" + out.native()});
  EXPECT_EQ(r.code, 0) << r.err << filters;
  const std::string bytes = test::slurp(out);
  return {bytes.begin(), bytes.end()};
}

// Counts bytes, not pixels: every colour channel above 60 adds one, so a lit pixel can count up to
// three times.
std::size_t lit(const std::vector<std::uint8_t>& px) {
  return static_cast<std::size_t>(std::count_if(px.begin(), px.end(), [](auto v) { return v > 60; }));
}

TEST(TextOverlaysOnFFmpeg, HostileTextIsDrawnLiterally) {
  const FontSearch fonts = [] {
    FontSearch s;
    // The build folder holds the fonts folder that is shipped with the program.
    s.resource_dir = fs::path(VX_BINARY_DIR);
    return s;
  }();
  // Percent signs, an expansion pattern, quotes, colons, commas, semicolons, brackets and
  // backslashes are all special either to drawtext or to filter syntax.
  const std::string text = "%{pts} it's \"a\":b, c;[d] \\e\\ 100%";
  test::TempDir parent;
  ExportWorkFolder work(parent.path());
  // Starting at 0 for 5 s, the fades are finished by t = 1, so alpha is 1 there. Size 12% of
  // height 180 is 21.6, rounded to the fontsize 22 used in the reference.
  const auto filters = build_text_overlays(
      fonts, std::vector<Overlay>{with(overlay(text, 0, 5), [](auto& o) { o.sizePct = 12; })}, 180,
      work, false);
  ASSERT_TRUE(filters) << filters.error();
  const auto drawn = render_text(parent.path(), *filters, 640, 180);

  // The same text from a plain file with expansion off, in the same font, place and size.
  const fs::path plain = parent / "plain.txt";
  // Written in binary and unescaped. The reference relies on expansion=none to draw these bytes
  // exactly as they are.
  std::ofstream(plain, std::ios::binary) << text;
  const auto font = resolve_overlay_font(fonts, "");
  ASSERT_TRUE(font);
  const std::string reference =
      "drawtext=fontfile=" + quote_filter_text(font->native()) + ":textfile=" +
      quote_filter_text(plain.native()) +
      ":expansion=none:fontcolor=0xFFCC00:fontsize='22':x='0.5000*w-text_w/2':y='h*0.8000-text_h/2'";
  const auto want = render_text(parent.path(), reference, 640, 180);
  ASSERT_EQ(drawn.size(), want.size());
  // Requires the text to have actually been drawn, so that two all-black frames cannot pass as
  // equal.
  EXPECT_GT(lit(want), 100u);
  EXPECT_TRUE(drawn == want);
}

// Every brand font is in the build's fonts folder and draws differently from the fallback.
TEST(TextOverlaysOnFFmpeg, EveryBrandFontRenders) {
  FontSearch fonts;
  fonts.resource_dir = fs::path(VX_BINARY_DIR);
  const char* ids[] = {"inter",     "anton",       "oswald",       "baloo2",        "caveat",
                       "bungee",    "manrope",     "fredoka",      "fraunces",      "bebasNeue",
                       "ibmPlexSans", "archivoBlack", "dancingScript", "barlowCondensed",
                       "playfairDisplay"};
  test::TempDir parent;
  // Each draw uses a fresh work folder. Size 40% of height 120 gives fontsize 48, centred
  // vertically. On failure it returns an empty vector, so the checks that follow fail instead of
  // reading a bad frame.
  auto draw = [&](std::string_view id) {
    ExportWorkFolder work(parent.path());
    Overlay o = overlay("Quiz \xC5\x81\xC3\xB3" "d\xC5\xBA 0123", 0, 5);  // latin-ext letters too
    o.fontId = std::string(id);
    o.yFrac = 0.5;
    o.sizePct = 40;
    const auto f = build_text_overlays(fonts, std::vector<Overlay>{o}, 120, work, false);
    EXPECT_TRUE(f) << f.error();
    return f ? render_text(parent.path(), *f, 480, 120) : std::vector<std::uint8_t>{};
  };
  const auto fallback_file = resolve_overlay_font(fonts, "");
  ASSERT_TRUE(fallback_file);
  // The empty id resolves to kFallbackFont in the build's fonts folder.
  EXPECT_EQ(*fallback_file, fs::path(VX_BINARY_DIR) / "fonts" / kFallbackFont);
  const auto fallback = draw("");
  EXPECT_GT(lit(fallback), 200u);
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    const auto file = resolve_overlay_font(fonts, id);
    ASSERT_TRUE(file);
    // Every brand id must resolve to its own file in the build's fonts folder, not the fallback,
    // and must render differently from the fallback.
    EXPECT_NE(file->filename(), kFallbackFont);
    EXPECT_EQ(file->parent_path(), fs::path(VX_BINARY_DIR) / "fonts");
    const auto px = draw(id);
    EXPECT_GT(lit(px), 200u);
    EXPECT_NE(px, fallback);
  }
  // Each brand font ships with its licence.
  EXPECT_TRUE(fs::exists(fs::path(VX_BINARY_DIR) / "fonts" / "LICENSE-space-grotesk.txt"));
}

}  // namespace
}  // namespace vx::exporter
