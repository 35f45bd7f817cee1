#pragma once
// Names for work files that no other writer picks.
#include <cstddef>
#include <string>

namespace vx {

// 16 lower-case hex digits, different on every call of this process (a counter) and unlikely to
// meet another process's (a random per-process seed).
std::string unique_token();

// `n` letters and digits, drawn afresh on every call from a per-thread generator seeded by the
// system's randomness: a name that nobody can guess ahead of its use.
std::string random_name_part(std::size_t n);

}  // namespace vx
