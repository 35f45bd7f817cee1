#pragma once
// The mounts this process sees, as /proc/self/mountinfo lists them: what a mount shows of its
// file system. A folder at a mount's root may be any folder of that file system (a bind mount),
// so the folders above it on the path are not the folders above it in its file system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace vx::platform::posix {

struct Mount {
  std::uint64_t id = 0;      // the mount id, as statx's STATX_MNT_ID gives it
  std::uint64_t device = 0;  // the file system's device ("major:minor"), as a dev_t
  std::string root;          // the folder of the file system shown at the mount point
  std::string mount_point;   // where it is shown, from this process's root
};

// One Mount per line that reads; fields unescaped ("\040" is a blank, "\134" a backslash).
std::vector<Mount> parse_mountinfo(std::string_view text);
IoResult<std::vector<Mount>> read_mountinfo();

// The mount an open file or folder lies on.
IoResult<std::uint64_t> mount_id_of(int fd);

// Whether `path` is `folder` or lies inside it, name by name ("/a/bc" is not inside "/a/b").
bool path_within(std::string_view path, std::string_view folder);

}  // namespace vx::platform::posix
