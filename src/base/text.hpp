#pragma once
// Byte-level text helpers shared by every module: UTF-8 checking and lossy decoding,
// percent-decoding of addresses, and ASCII case, hex digits and trimming (never the locale's).
#include <cstddef>
#include <string>
#include <string_view>

namespace vx::text {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// maximal ill-formed prefix that one replacement character stands for.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

bool is_utf8(std::string_view s);

// The bytes as UTF-8, each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without Unicode white space (White_Space) at either end.
std::string_view trim_white_space(std::string_view s);

// "%XX" with two hex digits becomes its byte, once; every other byte stays as it is.
std::string percent_decode(std::string_view in);

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// 0-15 for a hex digit of either case, -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` without the bytes of `blanks` at either end.
std::string_view trim_ascii(std::string_view s, std::string_view blanks = " \t\n\r\f");

}  // namespace vx::text
