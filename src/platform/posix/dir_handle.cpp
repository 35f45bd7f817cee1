// The held folder: an O_PATH descriptor, so that holding it needs no right to read the folder,
// and every step on it a *at call relative to it.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

namespace vx::platform {

namespace {

constexpr int kOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Deeper than any path the system lets one name; a walk up that gets this far has gone astray.
constexpr int kMaxDepth = PATH_MAX / 2;

std::unexpected<IoError> errno_error() { return std::unexpected(os_error(errno)); }

// Owns one descriptor for the length of a call.
struct Fd {
  int value = -1;
  explicit Fd(int v) : value(v) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
};

// Never 0-2: a child rewrites those before exec, and a folder passed to one keeps its number.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && !has_nul(name);
}

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

IoResult<struct stat> stat_at(int dir, std::string_view name, int flags) {
  if (!is_entry_name(name)) return std::unexpected(os_error(EINVAL));
  struct stat st {};
  if (::fstatat(dir, std::string(name).c_str(), &st, flags) != 0) return errno_error();
  return st;
}

IoResult<struct stat> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  return st;
}

}  // namespace

struct DirHandle::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

DirHandle::DirHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirHandle::DirHandle(DirHandle&& other) noexcept = default;
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept = default;
DirHandle::~DirHandle() = default;

IoResult<DirHandle> DirHandle::open(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(os_error(ENOENT));
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  auto impl = std::make_unique<Impl>();
  impl->fd = above_standard_streams(::open(dir.c_str(), kOpenFlags));
  if (impl->fd < 0) return errno_error();
  return DirHandle(std::move(impl));
}

IoResult<FileId> DirHandle::id() const {
  auto st = stat_of(impl_->fd);
  if (!st) return std::unexpected(st.error());
  return id_of(*st);
}

IoResult<bool> DirHandle::lies_within(const FileId& dir) const {
  // Up through each "..", as the system finds it now, to the root, whose ".." is itself.
  Fd here(::fcntl(impl_->fd, F_DUPFD_CLOEXEC, 3));
  if (here.value < 0) return errno_error();
  auto st = stat_of(here.value);
  for (int depth = 0; st; ++depth) {
    if (id_of(*st) == dir) return true;
    if (depth == kMaxDepth) return std::unexpected(os_error(ELOOP));
    Fd up(::openat(here.value, "..", kOpenFlags));
    if (up.value < 0) return errno_error();
    auto up_st = stat_of(up.value);
    if (up_st && id_of(*up_st) == id_of(*st)) return false;
    std::swap(here.value, up.value);
    st = up_st;
  }
  return std::unexpected(st.error());
}

IoResult<std::size_t> DirHandle::name_max() const {
  errno = 0;
  const long max = ::fpathconf(impl_->fd, _PC_NAME_MAX);
  if (max < 0) {
    if (errno != 0) return errno_error();
    return SIZE_MAX;  // the file system sets no limit
  }
  return static_cast<std::size_t>(max);
}

IoResult<EntryType> DirHandle::entry_type(std::string_view name) const {
  auto st = stat_at(impl_->fd, name, AT_SYMLINK_NOFOLLOW);
  if (!st) return std::unexpected(st.error());
  if (S_ISREG(st->st_mode)) return EntryType::regular;
  if (S_ISDIR(st->st_mode)) return EntryType::directory;
  if (S_ISLNK(st->st_mode)) return EntryType::symlink;
  return EntryType::other;
}

IoResult<Metadata> DirHandle::entry_metadata(std::string_view name) const {
  auto st = stat_at(impl_->fd, name, AT_SYMLINK_NOFOLLOW);
  if (!st) return std::unexpected(st.error());
  return Metadata{S_ISDIR(st->st_mode), S_ISREG(st->st_mode),
                  static_cast<std::uint64_t>(st->st_size),
                  std::int64_t{st->st_mtim.tv_sec} * 1'000'000'000 + st->st_mtim.tv_nsec};
}

IoResult<FileId> DirHandle::entry_id(std::string_view name) const {
  auto st = stat_at(impl_->fd, name, 0);
  if (!st) return std::unexpected(st.error());
  return id_of(*st);
}

IoResult<void> DirHandle::create_new_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(os_error(EINVAL));
  // O_EXCL also refuses a link standing at the name, dangling or not.
  const int fd =
      ::openat(impl_->fd, std::string(name).c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return errno_error();
  ::close(fd);
  return {};
}

IoResult<void> DirHandle::remove_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(os_error(EINVAL));
  if (::unlinkat(impl_->fd, std::string(name).c_str(), 0) != 0) return errno_error();
  return {};
}

IoResult<void> DirHandle::rename(std::string_view from, std::string_view to) const {
  if (!is_entry_name(from) || !is_entry_name(to)) return std::unexpected(os_error(EINVAL));
  if (::renameat(impl_->fd, std::string(from).c_str(), impl_->fd, std::string(to).c_str()) != 0)
    return errno_error();
  return {};
}

std::string DirHandle::child_path(std::string_view name) const {
  // The child has the descriptor under the same number, and its own /proc/self.
  return "/proc/self/fd/" + std::to_string(impl_->fd) + "/" + std::string(name);
}

int DirHandle::native() const { return impl_->fd; }

}  // namespace vx::platform
