#pragma once
// Reading FFmpeg's output: lossy UTF-8 decoding, Unicode white-space trimming, line splitting.
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace vx::proxy {

using text::utf8_lossy;

// Trims Unicode White_Space (ASCII blanks, NEL, NBSP, the U+2000 spaces ...) at both ends.
std::string_view trim(std::string_view text);

// Splits at line feeds, dropping one carriage return before each; a final line feed ends the
// last line instead of starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace vx::proxy
