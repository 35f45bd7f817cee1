#pragma once
// Reading FFmpeg's output (decoded with text::utf8_lossy first): Unicode white-space trimming
// and line splitting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace vx::media {

// Trims Unicode White_Space (ASCII blanks, NEL, NBSP, the U+2000 spaces ...) at both ends.
std::string_view trim(std::string_view text);

// Splits at line feeds, dropping one carriage return before each; a final line feed ends the
// last line instead of starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

// FFmpeg's integers: an optional single sign, then one or more ASCII digits and nothing else,
// within the range of int64.
std::optional<std::int64_t> read_i64(std::string_view s);

}  // namespace vx::media
