#pragma once
// Letter case by the Unicode rules (a character may become several, as "ß" becomes "SS").
#include <string>
#include <string_view>

namespace vx::platform {

// The UTF-8 text upper-cased; invalid sequences are replaced first.
std::string to_upper(std::string_view utf8);

}  // namespace vx::platform
