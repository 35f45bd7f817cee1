#pragma once
// Names for work files that no other writer picks.
#include <string>

namespace vx {

// 16 lower-case hex digits, different on every call of this process (a counter) and unlikely to
// meet another process's (a random per-process seed).
std::string unique_token();

}  // namespace vx
