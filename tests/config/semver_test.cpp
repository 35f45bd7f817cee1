/*
 * Checks parse_semver, which splits a version into major, minor and patch numbers, a pre-release
 * and a build part, keeps the original text, and reports a specific reason when it fails. Two
 * orderings are checked with one helper. precedence ignores build metadata. release_order uses
 * build metadata to break ties, so that a bare release ranks below the same version with build
 * metadata.
 */
#include <gtest/gtest.h>

#include <span>

#include "config/semver.hpp"

namespace vx::config {
namespace {

TEST(ParseSemver, ReadsEveryPart) {
  // The last case is the largest 64-bit value; one more is rejected in the next test with the
  // "does not fit in 64 bits" message.
  const std::tuple<std::string_view, SemVer> cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
      {"10.20.30-rc.1-x+exp.sha.5114f85", {10, 20, 30, "rc.1-x", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, want);
    // text() gives back the input exactly, including any leading zeros in the build part such as
    // "007".
    EXPECT_EQ(v->text(), text);
  }
}

TEST(ParseSemver, RejectsWithAReason) {
  // Parsing stops at the first problem. "1" fails in major, not minor, because the major number
  // only ends at its '.'. Numeric pre-release identifiers may not have leading zeros, but the
  // build part may.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "unexpected end of input while parsing major version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' while parsing pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' while parsing build metadata"},
      {"18446744073709551616.0.0", "value of major version number does not fit in 64 bits"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto v = parse_semver(text);
    ASSERT_FALSE(v) << v->text();
    EXPECT_EQ(v.error(), error);
  }
}

// Each neighbour in `ascending` ranks below the next one, both ways round, by `order`.
void expect_ascending(std::span<const std::string_view> ascending,
                      std::strong_ordering (SemVer::*order)(const SemVer&) const) {
  // Only adjacent pairs are compared; transitivity is left to the ordering itself.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
    const auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    // Both directions are asserted, so an ordering that returns less for both a<b and b<a fails.
    EXPECT_EQ(((*a).*order)(*b), std::strong_ordering::less);
    EXPECT_EQ(((*b).*order)(*a), std::strong_ordering::greater);
  }
}

TEST(SemverPrecedence, FollowsTheReleaseOrder) {
  // Ascending, as the semantic-versioning rules order them; equal neighbours where build differs.
  const std::string_view ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  expect_ascending(ascending, &SemVer::precedence);
  // precedence ignores the build part, so the two versions are equal despite +a and +b.
  EXPECT_EQ(parse_semver("1.0.0+a")->precedence(*parse_semver("1.0.0+b")),
            std::strong_ordering::equal);
}

TEST(SemverReleaseOrder, BuildMetadataCountsAfterPrecedence) {
  // Ascending; each step is newer by release order.
  const std::string_view ascending[] = {"0.1.0-rc.1", "0.1.0",        "0.1.0+1",  "0.1.0+2",
                                        "0.1.0+10",   "0.1.0+10.1",   "0.1.0+a",  "0.1.1-beta",
                                        "0.2.0-beta.1", "0.2.0"};
  expect_ascending(ascending, &SemVer::release_order);
  EXPECT_EQ(parse_semver("0.1.0+1")->release_order(*parse_semver("0.1.0+1")),
            std::strong_ordering::equal);
  // Leading zeros in build numbers compare by value first.
  EXPECT_EQ(parse_semver("0.1.0+02")->release_order(*parse_semver("0.1.0+10")),
            std::strong_ordering::less);
}

}  // namespace
}  // namespace vx::config
