#pragma once
// The kernel's pseudo file systems, by the magic number statfs reports: their regular-looking
// files can block a reader (/proc/kmsg) or act on being read.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::platform::posix {

// The file system's name ("proc", "sysfs", "debugfs", …); absent for an ordinary one.
// (devtmpfs reports tmpfs's magic; what it holds are device nodes, refused by their kind.)
std::optional<std::string_view> pseudo_file_system(std::uint64_t fs_magic);

}  // namespace vx::platform::posix
