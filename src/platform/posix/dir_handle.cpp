// The held folder: an O_PATH descriptor, so that holding it needs no right to read the folder,
// and every step on it a *at call relative to it.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/posix/mounts.hpp"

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

// Whether a mount's root lies inside one folder in their file system: the mount table read once,
// and again for a mount made since.
class MountRoots {
 public:
  explicit MountRoots(int folder) : folder_(folder) {}

  IoResult<bool> shows_inside(std::uint64_t mount) {
    auto root = find(mount);
    if (!root) return std::unexpected(root.error());
    if (!place_) {
      auto place = place_of_folder();
      if (!place) return std::unexpected(place.error());
      place_ = std::move(*place);
    }
    return root->device == place_->device && posix::path_within(root->root, place_->path);
  }

 private:
  struct Place {
    std::uint64_t device = 0;
    std::string path;  // from the file system's own root
  };

  IoResult<posix::Mount> find(std::uint64_t mount) {
    for (int pass = 0; pass < 2; ++pass) {
      if (!mounts_ || pass == 1) {
        auto read = posix::read_mountinfo();
        if (!read) return std::unexpected(read.error());
        mounts_ = std::move(*read);
      }
      for (const posix::Mount& m : *mounts_)
        if (m.id == mount) return m;
    }
    return std::unexpected(os_error(ENOENT));  // unmounted meanwhile
  }

  // The folder's path on its mount, put below what that mount shows of its file system.
  IoResult<Place> place_of_folder() {
    auto mount = posix::mount_id_of(folder_);
    if (!mount) return std::unexpected(mount.error());
    auto m = find(*mount);
    if (!m) return std::unexpected(m.error());
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder_);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0) return errno_error();
    if (static_cast<std::size_t>(n) == sizeof buffer) return std::unexpected(os_error(ENAMETOOLONG));
    const std::string_view path(buffer, static_cast<std::size_t>(n));
    // A folder this process cannot reach from its root has no path on the mount to tell.
    if (!posix::path_within(path, m->mount_point)) return std::unexpected(os_error(ENOENT));
    std::string_view rest = m->mount_point == "/" ? path : path.substr(m->mount_point.size());
    if (rest == "/") rest = {};
    Place place{m->device, m->root == "/" ? std::string(rest) : m->root + std::string(rest)};
    if (place.path.empty()) place.path = "/";
    return place;
  }

  int folder_;
  std::optional<std::vector<posix::Mount>> mounts_;
  std::optional<Place> place_;
};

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

IoResult<bool> DirHandle::lies_within(const DirHandle& dir) const {
  auto dir_st = stat_of(dir.impl_->fd);
  if (!dir_st) return std::unexpected(dir_st.error());
  MountRoots roots(dir.impl_->fd);
  // Up through each "..", as the system finds it now, to the root, whose ".." is itself.
  Fd here(::fcntl(impl_->fd, F_DUPFD_CLOEXEC, 3));
  if (here.value < 0) return errno_error();
  auto st = stat_of(here.value);
  if (!st) return std::unexpected(st.error());
  auto mount = posix::mount_id_of(here.value);
  if (!mount) return std::unexpected(mount.error());
  for (int depth = 0;; ++depth) {
    if (id_of(*st) == id_of(*dir_st)) return true;
    if (depth == kMaxDepth) return std::unexpected(os_error(ELOOP));
    Fd up(::openat(here.value, "..", kOpenFlags));
    if (up.value < 0) return errno_error();
    auto up_st = stat_of(up.value);
    if (!up_st) return std::unexpected(up_st.error());
    auto up_mount = posix::mount_id_of(up.value);
    if (!up_mount) return std::unexpected(up_mount.error());
    const bool top = id_of(*up_st) == id_of(*st);
    if (top || *up_mount != *mount) {
      // The root of a mount, which may show any folder of its file system: the folders above
      // it here are not the ones above it there.
      auto inside = roots.shows_inside(*mount);
      if (!inside) return std::unexpected(inside.error());
      if (*inside) return true;
    }
    if (top) return false;
    std::swap(here.value, up.value);
    st = up_st;
    mount = up_mount;
  }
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
