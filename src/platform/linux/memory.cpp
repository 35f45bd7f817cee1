// The machine's memory on Linux: physical pages, and the memory cgroup the program runs in.
#include "platform/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx::platform {

namespace {

namespace fs = std::filesystem;

// A limit at or above this is the kernel's way of saying "none" (v1 writes 2^63 less a page).
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

std::atomic<std::uint64_t> overridden{0};  // 0: none

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A limit file's number; none for "max", the huge "no limit" values and anything unreadable.
std::optional<std::uint64_t> read_limit(const fs::path& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  std::string_view v = *text;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || end != v.data() + v.size() || n >= kNoLimit) return std::nullopt;
  return n;
}

// mountinfo escapes blanks and backslashes in paths as octal ("\040").
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int d = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out.push_back(static_cast<char>(d));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Mount {
  std::string root;   // the folder of the hierarchy mounted there
  fs::path point;
};

// The mount of the v1 hierarchy holding the memory controller (`v2` false), or of v2.
std::optional<Mount> find_mount(std::string_view mountinfo, bool v2) {
  for (std::string_view line : split(mountinfo, '\n')) {
    // "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory"
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> head = split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = split(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3) continue;
    if (v2) {
      if (tail[0] != "cgroup2") continue;
    } else {
      const std::vector<std::string_view> options = split(tail[2], ',');
      if (tail[0] != "cgroup" || std::find(options.begin(), options.end(), "memory") == options.end())
        continue;
    }
    return Mount{unescape(head[3]), fs::path(unescape(head[4]))};
  }
  return std::nullopt;
}

// The smallest limit of `file` in the cgroup at `path` and those above it inside the mount.
std::optional<std::uint64_t> smallest_limit(const Mount& mount, std::string_view path,
                                            const char* file) {
  // The part of the path below the mounted folder; a cgroup outside it cannot be read here.
  std::string_view rel = path;
  if (mount.root != "/") {
    if (!rel.starts_with(mount.root) ||
        (rel.size() > mount.root.size() && rel[mount.root.size()] != '/'))
      return std::nullopt;
    rel.remove_prefix(mount.root.size());
  }
  while (rel.starts_with('/')) rel.remove_prefix(1);
  std::optional<std::uint64_t> smallest;
  while (rel.ends_with('/')) rel.remove_suffix(1);
  for (fs::path dir = rel.empty() ? mount.point : mount.point / fs::path(rel);;
       dir = dir.parent_path()) {
    if (const auto limit = read_limit(dir / file))
      smallest = smallest ? std::min(*smallest, *limit) : *limit;
    if (dir == mount.point || dir == dir.parent_path()) break;
  }
  return smallest;
}

std::optional<std::uint64_t> physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup,
                                                 std::string_view mountinfo) {
  std::optional<std::uint64_t> smallest;
  const auto take = [&](std::optional<std::uint64_t> limit) {
    if (limit) smallest = smallest ? std::min(*smallest, *limit) : *limit;
  };
  for (std::string_view line : split(proc_cgroup, '\n')) {
    // "4:memory:/a/b" (v1) or "0::/a/b" (v2)
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controllers.empty()) {
      if (line.substr(0, first) != "0") continue;
      if (const auto mount = find_mount(mountinfo, true))
        take(smallest_limit(*mount, path, "memory.max"));
      continue;
    }
    const std::vector<std::string_view> names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), "memory") == names.end()) continue;
    if (const auto mount = find_mount(mountinfo, false))
      take(smallest_limit(*mount, path, "memory.limit_in_bytes"));
  }
  return smallest;
}

std::optional<std::uint64_t> machine_memory() {
  if (const std::uint64_t forced = overridden.load(); forced != 0) return forced;
  std::optional<std::uint64_t> memory = physical_memory();
  const auto cgroup = read_text("/proc/self/cgroup");
  const auto mountinfo = read_text("/proc/self/mountinfo");
  if (cgroup && mountinfo)
    if (const auto limit = cgroup_memory_limit(*cgroup, *mountinfo))
      memory = memory ? std::min(*memory, *limit) : *limit;
  return memory;
}

void override_machine_memory(std::optional<std::uint64_t> bytes) {
  overridden.store(bytes ? std::max<std::uint64_t>(*bytes, 1) : 0);
}

}  // namespace vx::platform
