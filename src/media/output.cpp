/*
 * Works on FFmpeg text through views into the caller's string: trim measures whole UTF-8 sequences
 * with text::utf8_sequence and tests their code points, split_lines cuts at line feeds, and
 * read_i64 checks the characters itself before it hands them to std::from_chars.
 */
#include "media/output.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace vx::media {

namespace {

// Decodes the code point of a well-formed sequence.
std::uint32_t code_point(std::string_view s) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      // Two bytes give 5 + 6 bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
             (b(3) & 0x3Fu);
  }
}

bool is_white_space(std::uint32_t cp) {
  static constexpr std::array<std::uint32_t, 8> others{0x85,   0xA0,   0x1680, 0x2028,
                                                       0x2029, 0x202F, 0x205F, 0x3000};
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (std::uint32_t o : others)
    if (o == cp) return true;
  return false;
}

}  // namespace

std::string_view trim(std::string_view text) {
  // Leading: walk forward over whole sequences.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t bad = 1;
    const std::size_t n = text::utf8_sequence(text, start, bad);
    // An invalid sequence (length 0) or a code point that is not blank ends the leading run.
    if (!n || !is_white_space(code_point(text.substr(start, n)))) break;
    start += n;
  }
  // Trailing: find the start of each last sequence by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    // Steps back over at most three continuation bytes, and never into what the leading pass
    // trimmed.
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
      --lead;
    std::size_t bad = 1;
    const std::size_t n = text::utf8_sequence(text, lead, bad);
    // The sequence found must end exactly at `end`; a stray continuation byte stops the trailing
    // trim there.
    if (n != end - lead || !is_white_space(code_point(text.substr(lead, n)))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    std::size_t end = nl;
    // For a, CR, LF, b, LF the lines are "a" and "b"; two LFs give two empty lines; a CR with no
    // LF after it stays in the line.
    if (!last && end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<std::int64_t> read_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading minus but not a plus; s is not empty here because digits was not.
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value outside int64 gives result_out_of_range, and so nullopt.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace vx::media
