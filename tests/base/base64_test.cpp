/*
 * Tests decode_base64 on the standard alphabet with padding. The tests cover exact decodes for
 * every padding form and byte value, refusal of bad lengths, bad padding and leftover bits, and
 * refusal of every byte outside the alphabet. Refusal must hold wherever the bad byte sits, even
 * in a very large text.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vx {
namespace {

// All 256 byte values in order, used to check the full round of values.
std::string every_byte() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(Base64, DecodesTheStandardAlphabetWithEachPaddingForm) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
      {"AP8A", std::string("\0\xff\0", 3)},
      {"dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "untrusted comment: x\n"},
      // A minisign key line: "Ed", the key id and the key, 56 characters without padding.
      {"RWQAAQIDBAUGByAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/",
       "Ed" + every_byte().substr(0, 8) + every_byte().substr(32, 32)},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQk"
       "NERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWG"
       "h4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIyc"
       "rLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==",
       every_byte()},
  };
  // SCOPED_TRACE labels each failure with the input text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
}

TEST(Base64, RefusesMalformedLengthsAndPadding) {
  // Each text is refused as a whole; no partial decode is accepted.
  for (const char* text : {
           "Z", "Zg", "Zm9", "Zg=", "Zm9vY",  // not whole groups of four
           "Zg===", "Zm9v====", "====", "Z===",  // too much padding
           "Zg==Zm8=", "Zm=v",                   // "=" before the end
           "Zh==", "Zm9=",                       // bits left over after the last byte
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64(text), std::nullopt);
  }
}

TEST(Base64, RefusesEveryByteOutsideTheAlphabetAtAnyPosition) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int refused = 0;
  // Control bytes, white space, NUL, punctuation, the URL-safe "-" and "_", and 0x80-0xFF.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (alphabet.find(c) != std::string::npos || c == '=') continue;
    for (std::size_t at = 0; at < 8; ++at) {
      std::string text = "Zm9vYmFy";
      text[at] = c;
      ASSERT_EQ(decode_base64(text), std::nullopt) << "byte " << b << " at " << at;
    }
    ++refused;
  }
  // 256 byte values minus the 64 alphabet characters and "=" leaves 191 refused bytes.
  EXPECT_EQ(refused, 256 - 64 - 1);
  // White space is not skipped, not even a line break between groups or a trailing CRLF.
  EXPECT_EQ(decode_base64("Zm9v\nYmFy"), std::nullopt);
  EXPECT_EQ(decode_base64("Zm9vYmFy\r\n"), std::nullopt);
}

TEST(Base64, AHugeTextIsJudgedWholeBeforeItIsDecoded) {
  std::string huge(32u << 20, 'A');
  // 32 MiB of characters, four characters to three bytes, gives 24 MiB.
  EXPECT_EQ(decode_base64(huge)->size(), 24u << 20);
  // One bad byte at the start, the middle or the end must each cause a refusal of the whole text.
  for (std::size_t at : {std::size_t{0}, huge.size() / 2, huge.size() - 1}) {
    huge[at] = '\xc3';
    EXPECT_EQ(decode_base64(huge), std::nullopt) << at;
    huge[at] = 'A';
  }
}

}  // namespace
}  // namespace vx
