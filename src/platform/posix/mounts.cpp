/*
 * Lists the mounts of this process and answers which mount an open descriptor lies on.
 * read_proc_file reads a /proc file to its end, and parse_mountinfo cuts the text into lines, each
 * of which parse_line turns into a Mount from its first five fields. Paths in those fields are
 * unescaped. mount_id_of asks statx first and falls back to the descriptor's fdinfo file.
 * path_within compares paths name by name.
 */
#include "platform/posix/mounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace vx::platform::posix {

namespace {

std::unexpected<IoError> errno_error() { return std::unexpected(os_error(errno)); }

bool is_octal(char c) { return c >= '0' && c <= '7'; }
// Limiting the first digit to 0–3 keeps a three-digit octal value within one byte, at most 0377 =
// 255.
bool is_byte_lead(char c) { return c >= '0' && c <= '3'; }

// The kernel writes a blank, tab, line feed or backslash of a path as "\" and three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // i + 3 < size guarantees all three digits exist before they are read.
    if (field[i] == '\\' && i + 3 < field.size() && is_byte_lead(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      // Skips the three digits; the loop's ++i then moves past the last one.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// True only if the whole view is a number: empty input, or any trailing text, fails.
template <class T>
bool read_number(std::string_view s, T& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": the first five.
std::optional<Mount> parse_line(std::string_view line) {
  std::string_view fields[5];
  for (std::string_view& f : fields) {
    const auto blank = line.find(' ');
    f = line.substr(0, blank);
    if (f.empty()) return std::nullopt;
    line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  }
  Mount m;
  unsigned major = 0, minor = 0;
  const auto colon = fields[2].find(':');
  if (!read_number(fields[0], m.id) || colon == std::string_view::npos ||
      !read_number(fields[2].substr(0, colon), major) ||
      !read_number(fields[2].substr(colon + 1), minor))
    return std::nullopt;
  // Packs major and minor into a dev_t as stat's st_dev reports it, so the two can be compared.
  m.device = makedev(major, minor);
  m.root = unescape(fields[3]);
  m.mount_point = unescape(fields[4]);
  return m;
}

IoResult<std::string> read_proc_file(const char* path) {
  // Files of /proc report no size: read until the end.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close(), which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Lines that do not parse are skipped silently. A last line without '\n' is still parsed, and
// empty text gives an empty vector.
std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto m = parse_line(text.substr(0, end))) mounts.push_back(std::move(*m));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return mounts;
}

IoResult<std::vector<Mount>> read_mountinfo() {
  auto text = read_proc_file("/proc/self/mountinfo");
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_mountinfo(*text);
}

IoResult<std::uint64_t> mount_id_of(int fd) {
  struct statx st {};
  // AT_EMPTY_PATH with "" makes statx describe fd itself; the mask check catches a kernel that
  // left the field unfilled.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID))
    return st.stx_mnt_id;
  // Kernels before 5.8 tell it only here.
  auto info = read_proc_file(("/proc/self/fdinfo/" + std::to_string(fd)).c_str());
  if (!info) return std::unexpected(std::move(info.error()));
  constexpr std::string_view key = "\nmnt_id:";
  // The prepended '\n' lets the key match on the first line too, and only at the start of a line.
  const std::string text = "\n" + *info;
  const auto at = text.find(key);
  if (at != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at + key.size());
    rest = rest.substr(0, rest.find('\n'));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::uint64_t id = 0;
    if (read_number(rest, id)) return id;
  }
  // ENOTSUP when fdinfo lacks a readable mnt_id line.
  return std::unexpected(os_error(ENOTSUP));
}

// Trailing slashes are trimmed from folder except for "/" itself, so "/a/b/" acts as "/a/b":
// "/a/b/c" is inside it, "/a/bc" is not, and "/" holds every absolute path.
bool path_within(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace vx::platform::posix
