// Numbers and quoted text in filter graphs; the escaper against the real FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "export/graph_text.hpp"
#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

// Limits for the rows below that pin where NaN, infinities and values past the int64 range end up.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// fixed rounds to the given number of decimals and never writes an exponent, so 1e21 comes out as
// all its digits; a negative value that rounds to zero loses its sign (-0.0004 gives "0.000"),
// while -0.0005001 rounds away from zero to "-0.001".
TEST(GraphNumbers, FixedAndShortest) {
  const struct {
    double v;
    int decimals;
    const char* want;
  } fixed_cases[] = {
      {2, 3, "2.000"},         {0.0666666, 3, "0.067"}, {1.0 / 1.5, 6, "0.666667"},
      {0.5, 6, "0.500000"},    {-0.0, 3, "0.000"},      {-0.0004, 3, "0.000"},
      {-0.0005001, 3, "-0.001"}, {1.4, 4, "1.4000"},    {-2.6, 0, "-3"},
      {123456789.125, 3, "123456789.125"},  {1e21, 1, "1000000000000000000000.0"},
  };
  // Streaming the input after the check names the failing row in the test output.
  for (const auto& c : fixed_cases) EXPECT_EQ(fixed(c.v, c.decimals), c.want) << c.v;

  const struct {
    double v;
    const char* want;
  } shortest_cases[] = {
      {1.0, "1"}, {0.95, "0.95"}, {-0.0, "0"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}, {-3.25, "-3.25"},
  };
  // shortest writes as many digits as the double needs and no more: 1.0 drops its point, 0.1 + 0.2
  // keeps all seventeen digits, and 1e-7 is written out in full rather than as an exponent.
  for (const auto& c : shortest_cases) EXPECT_EQ(shortest(c.v), c.want) << c.v;
}

// round_whole sends halves away from zero (2.5 to 3, -2.5 to -3). In every row even_pixels is
// twice that rounded value but at least 2, and even_offset is twice it but at least 0. Both stop
// at kMax - 1, the largest even int64, once the value passes the range: 9.3e18 is already past
// kMax. NaN rounds to 0.
TEST(GraphNumbers, RoundingAndEvenPixels) {
  const struct {
    double v;
    std::int64_t round, even, offset;
  } cases[] = {
      {0.5, 1, 2, 2},       {-0.5, -1, 2, 0},   {2.5, 3, 6, 6},      {-2.5, -3, 2, 0},
      {960, 960, 1920, 1920}, {0.4, 0, 2, 0},   {0, 0, 2, 0},        {1.49, 1, 2, 2},
      {kNaN, 0, 2, 0},      {kInf, kMax, kMax - 1, kMax - 1},
      {-kInf, kMin, 2, 0},  {1e300, kMax, kMax - 1, kMax - 1},
      {9.3e18, kMax, kMax - 1, kMax - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_whole(c.v), c.round) << c.v;
    EXPECT_EQ(even_pixels(c.v), c.even) << c.v;
    EXPECT_EQ(even_offset(c.v), c.offset) << c.v;
  }
}

TEST(GraphNumbers, AnimationAndEasingExpressions) {
  // Ends that differ by only 5e-10 give a constant instead of an expression in E.
  EXPECT_EQ(anim_value_expr(1, 1 + 5e-10, "E"), "1.000000");
  EXPECT_EQ(anim_value_expr(0.5, 1, "E"), "(0.500000+0.500000*(E))");
  // A negative change is written as "+-90.000000", so the sign is never folded into the plus.
  EXPECT_EQ(anim_value_expr(0, -90, "E"), "(0.000000+-90.000000*(E))");

  // The commas in the progress text are already escaped, and the easing keeps them as they are
  // inside its own escaped commas.
  const std::string p = "clip(t/2.000\\,0\\,1)";
  EXPECT_EQ(easing_expr("ease-in", p), "pow((clip(t/2.000\\,0\\,1))\\,3)");
  EXPECT_EQ(easing_expr("ease-out", p), "(1-pow(1-(clip(t/2.000\\,0\\,1))\\,3))");
  EXPECT_EQ(easing_expr("ease-in-out", "P"),
            "if(lt((P)\\,0.5)\\,4*pow((P)\\,3)\\,1-pow(2-2*(P)\\,3)/2)");
  // Any name that is not an exact match, including a wrong case or a trailing space, leaves the
  // progress linear and unchanged.
  for (const char* linear : {"linear", "", "Ease-in", "ease-in "})
    EXPECT_EQ(easing_expr(linear, p), p) << linear;
}

TEST(GraphNumbers, TemplatesFillInOrderAndByNumber) {
  // A numbered slot may repeat, here filling both the input and the output label.
  EXPECT_EQ(fill("[{0}:v]x[v{0}]", {"3"}), "[3:v]x[v3]");
  EXPECT_EQ(fill("{}-{}-{}", {"a", "b", "c"}), "a-b-c");
  EXPECT_EQ(fill("{1}{0}", {"a", "b"}), "ba");
  // A lone brace, or braces around anything other than a number, are copied as they stand.
  EXPECT_EQ(fill("{", {}), "{");
  EXPECT_EQ(fill("{x}", {"a"}), "{x}");
}

// Per character: ':' gets two backslashes, a backslash becomes four, a quote or a space gets
// three, ',', ';', '[' and ']' get one, and '/' and '%' none.
TEST(QuoteFilterText, EscapesForBothParseLevels) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/tmp/vx-export-1/ov0.txt", "/tmp/vx-export-1/ov0.txt"},
      {"C:\\a'b", "C\\\\:\\\\\\\\a\\\\\\'b"},
      {"a b", "a\\\\\\ b"},
      {"x,y;z[1]", "x\\,y\\;z\\[1\\]"},
      {"100%", "100%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_filter_text(c.in), c.want) << c.in;
}

// Paths with every character the graph syntax cares about reach drawtext unchanged: a path
// that arrived altered would name no file, and FFmpeg would fail to open it.
TEST(QuoteFilterText, HostilePathsReachTheFilter) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Without this font the drawtext runs below could not tell a bad path from a missing font.
  ASSERT_TRUE(std::filesystem::exists(font));
  test::TempDir dir;
  const std::vector<std::string> names{
      "plain.txt", "it's.txt",     "a:b.txt",     "c,d.txt",  "e;f.txt",    "[g]h.txt",
      "back\\slash.txt", " lead and trail ", "100%{pts}%d.txt", "'quoted'", "tab\there",
      "x\\'y:z,[w];\\", "=eq=.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Every name sits under a folder whose own name is full of graph syntax, so the whole path is
    // tested and not just the last part. Creating it again on later rounds does nothing.
    const std::filesystem::path sub = dir / "s p'a:c,e;[d]";
    std::filesystem::create_directories(sub);
    const std::filesystem::path file = sub / name;
    // The text file needs content for drawtext to draw.
    std::ofstream(file) << "seen";
    const std::string filter = "drawtext=fontfile=" + quote_filter_text(font) +
                               ":textfile=" + quote_filter_text(file.native()) +
                               ":fontcolor=white:fontsize=12";
    // Through a -vf argument and through a graph script: the same text works in both.
    const test::ToolRun vf = test::run_ffmpeg(
        {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=5:d=0.2", "-vf", filter, "-f", "null", "-"});
    EXPECT_EQ(vf.code, 0) << filter << "\n" << vf.err;
    // The same filter text placed inside a graph with input and output labels, read by FFmpeg from
    // a script file under the temporary folder.
    const test::ToolRun graph =
        test::run_graph(dir.path(), {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=5:d=0.2"},
                        "[0:v]" + filter + ",format=yuv420p[o]", "[o]");
    EXPECT_EQ(graph.code, 0) << filter << "\n" << graph.err;
  }
}

// A missing file proves the check above can fail: the quoted path is really used.
TEST(QuoteFilterText, AMissingFileFails) {
  test::TempDir dir;
  const std::string filter = "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
                             "textfile=" + quote_filter_text((dir / "a:b").native());
  const test::ToolRun r = test::run_ffmpeg(
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=5:d=0.2", "-vf", filter, "-f", "null", "-"});
  EXPECT_NE(r.code, 0);
}

}  // namespace
}  // namespace vx::exporter
