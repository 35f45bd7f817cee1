/*
 * Checks GlobPattern, which compiles a pattern once, explains why a pattern cannot be read, and
 * matches text component by component. `*` and `?` never cross `/`, and `**` must stand as a whole
 * component and spans any number of components. Character classes support ranges, negation with
 * `!` or `^`, and backslash escapes.
 */
#include "config/policy/glob.hpp"

#include <gtest/gtest.h>

namespace vx::config {
namespace {

// One row: pattern, text and the expected result.
struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Glob, MatchesLabelsAndPathsByComponent) {
  const GlobCase cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main", "Main", false},
      {"**", "", true},
      {"**", "/", true},
      {"**", "/home/u/media/clip one.mp4", true},
      {"/home/*/x", "/home/u/x", true},
      {"/home/*/x", "/home/u/v/x", false},
      {"/home/*/x", "/home//x", true},
      {"/media/**", "/media/a/b.mp4", true},
      {"/media/**", "/media/", true},
      {"/media/**", "/media", false},
      {"/media/**", "/mediax/a", false},
      {"/a/**/b", "/a/b", true},
      {"/a/**/b", "/a/x/y/b", true},
      {"/a/**/b", "/a/xb", false},
      {"/a/**/b", "/a/x/yb", false},
      {"**/b", "b", true},
      {"**/b", "x/y/b", true},
      {"**/b", "xb", false},
      {"*.mp4", "a.mp4", true},
      {"*.mp4", ".mp4", true},
      {"*.mp4", "d/a.mp4", false},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a]x", "bx", true},
      {"[!a]x", "ax", false},
      {"[^a]x", "/x", false},
      {"[]]", "]", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\]a]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
    // source() keeps the pattern text exactly as given.
    EXPECT_EQ(g->source(), c.pattern);
  }
}

TEST(Glob, RefusesPatternsItCannotReadWithTheReason) {
  // Each refusal names the pattern in backticks, followed by a fixed reason.
  const std::pair<const char*, const char*> cases[] = {
      {"a**", "invalid glob pattern `a**`: `**` must form a whole path component"},
      {"**b", "invalid glob pattern `**b`: `**` must form a whole path component"},
      {"[abc", "invalid glob pattern `[abc`: unclosed character class"},
      {"x\\", "invalid glob pattern `x\\`: dangling escape"},
      {"[z-a]", "invalid glob pattern `[z-a]`: a character range runs backwards"},
  };
  for (const auto& [pattern, error] : cases) {
    auto g = GlobPattern::compile(pattern);
    ASSERT_FALSE(g) << pattern;
    EXPECT_EQ(g.error(), error);
  }
}

TEST(Glob, ManyStarsAgainstALongNearMissStayCorrect) {
  // A backtracking matcher needs exponential time here; the answer must still come out right.
  auto g = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g);
  const std::string text(4000, 'a');
  // 4000 bytes without a `b` must fail, and appending the final `b` must then succeed.
  EXPECT_FALSE(g->matches(text));
  EXPECT_TRUE(g->matches(text + "b"));
}

}  // namespace
}  // namespace vx::config
