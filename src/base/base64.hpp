#pragma once
// Strict base64: the standard alphabet with padding, every character used and nothing
// ignored. A line break inside, a missing "=" or trailing bytes fail.
#include <optional>
#include <string>
#include <string_view>

namespace vx {

std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vx
