/*
 * Checks two text helpers against small tables: lossy UTF-8 decoding, which must insert one
 * replacement per maximal ill-formed subpart, and percent decoding, which must decode only
 * complete escapes and only once.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace vx::text {
namespace {

TEST(Text, LossyDecodingReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string R(kReplacement);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa4", "\xc3\xa4"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xe2\x82", R},                  // truncated three-byte sequence: one replacement
      {"\xe2\x82" "x", R + "x"},
      {"\xc0\xaf", R + R},              // overlong: two
      {"\xed\xa0\x80", R + R + R},      // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // The validator must agree with the lossy decoder: input counts as UTF-8 exactly when decoding
    // leaves it unchanged.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, PercentDecodingTakesOnlyWholeEscapesOnce) {
  EXPECT_EQ(percent_decode("plugin%3Aevent%7Clisten"), "plugin:event|listen");
  // "%25" yields "%", and the result is not scanned again, so the following "41" stays literal
  // text.
  EXPECT_EQ(percent_decode("a%2541"), "a%41");  // decoded once, never twice
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // A bad escape is kept as three literal characters, and scanning resumes right after it.
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("%c3%A4%20"), "\xc3\xa4 ");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace vx::text
