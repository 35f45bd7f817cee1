#pragma once
// Strict base64: the standard alphabet with padding, every character used and nothing
// ignored. A line break inside, a missing "=", bits left over after the last byte or trailing
// bytes fail, and so does any byte outside the alphabet (0x80–0xFF included).
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// The text is checked whole before anything is decoded: a refusal allocates nothing.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vx
