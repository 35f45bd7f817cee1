/*
 * Decodes strict base64 through a lookup table built at compile time, which maps every byte to its
 * 6-bit value or to a marker for bytes outside the alphabet. The whole text is validated first;
 * then the 6-bit groups are shifted into an accumulator, and a byte is emitted each time 8 bits
 * are available.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace vx {

namespace {

constexpr std::uint8_t not_base64 = 0xFF;

constexpr std::array<std::uint8_t, 256> sextets = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(not_base64);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

std::uint8_t sextet(char c) { return sextets[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::string_view digits = text.substr(0, text.size() - pad);
  for (char c : digits)
    if (sextet(c) == not_base64) return std::nullopt;
  // One "=" leaves 2 bits of the last character unused, two leave 4: they must be zero, so
  // that each byte string has exactly one text.
  if (pad != 0 && (sextet(digits.back()) & (pad == 1 ? 0x3 : 0xF)) != 0) return std::nullopt;

  // Example: "TWE=" has pad 1, so the digits are "TWE" and give 18 bits; that makes 3*3/4 = 2
  // bytes, "Ma", with 2 zero bits left over. Older bits fall off the top of the 32-bit
  // accumulator, but only the lowest bits+8 are ever read.
  std::string out(digits.size() * 3 / 4, '\0');
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t k = 0;
  for (char c : digits) {
    acc = (acc << 6) | sextet(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[k++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace vx
