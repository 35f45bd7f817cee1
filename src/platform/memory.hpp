#pragma once
// How much memory the machine gives this program: what a child may hold, and how many children
// can run at once, are decided from it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::platform {

// The smaller of the physical memory and the limit of the program's own memory cgroup (or of
// a cgroup above it), in bytes; none when the system tells neither. A cgroup whose limit is
// "max", or a number too large for any machine, has no limit.
std::optional<std::uint64_t> machine_memory();

// From now on machine_memory() answers `bytes`, as if the machine had that much; none gives
// the system's answer again. For tests, which measure the program on smaller machines.
void override_machine_memory(std::optional<std::uint64_t> bytes);

// The memory limit of the cgroup that `proc_cgroup` (the text of /proc/self/cgroup) names,
// read from the hierarchies that `mountinfo` (the text of /proc/self/mountinfo) mounts: the v1
// "memory" controller's memory.limit_in_bytes, or v2's memory.max, the smallest of the cgroup
// and those above it within the mount. None when no limit is found.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup,
                                                 std::string_view mountinfo);

}  // namespace vx::platform
