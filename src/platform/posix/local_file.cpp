/*
 * Opens a file for reading only after checking, three times over, that it lies where the caller's
 * filter allows. The first check is on the canonical path, before the open. The second is on what
 * the descriptor turns out to be: a regular file on a disk file system. The third is on the path
 * the kernel reports for the open descriptor. A Descriptor closes the file on every refusal, and
 * its release hands the descriptor to a LocalFile built through LocalFileOpener. LocalFile owns
 * that descriptor until it is destroyed or moved from; -1 marks "none".
 */
#include "platform/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/posix/file_systems.hpp"

namespace vx::platform {

namespace posix {

namespace {

// Pairs a file-system type number, as statfs reports it in f_type, with the name used in the
// refusal text.
struct PseudoFs {
  std::uint64_t magic;
  std::string_view name;
};
constexpr PseudoFs pseudo_file_systems[] = {
    {0x9fa0, "proc"},           {0x62656572, "sysfs"},     {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},    {0x73636673, "securityfs"}, {0x1cd1, "devpts"},
    {0x27e0eb, "cgroup"},       {0x63677270, "cgroup2"},   {0xcafe4a11, "bpf"},
    {0x62656570, "configfs"},   {0x6165676c, "pstore"},    {0xde5e81e4, "efivarfs"},
    {0x65735543, "fusectl"},    {0x42494e4d, "binfmt_misc"},
};

}  // namespace

// Linear scan returning the first match; a type number absent from the table yields nullopt, so
// files on those file systems are accepted.
std::optional<std::string_view> pseudo_file_system(std::uint64_t fs_magic) {
  for (const auto& fs : pseudo_file_systems)
    if (fs.magic == fs_magic) return fs.name;
  return std::nullopt;
}

}  // namespace posix

namespace {

using Reason = LocalFileRefusal::Reason;
using Refused = std::unexpected<LocalFileRefusal>;

// Builds the unexpected value, so callers can return it straight from a function returning
// expected<LocalFile, LocalFileRefusal>.
Refused refuse(Reason reason, std::string text) {
  return Refused(LocalFileRefusal{reason, std::move(text)});
}

constexpr std::string_view outside_text = "the path lies outside the folders files may be read from";

// What a failed resolution or open says about the path.
Refused refuse_errno(int e) {
  // ENOENT and ENOTDIR become NotFound; link, folder and special-file errors become NotRegular;
  // every other errno becomes Failed with the OS text.
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return refuse(Reason::NotFound, os_error_text(e));
    case ELOOP:  // a link put in place of the file after it was resolved, or a loop of links
      return refuse(Reason::NotRegular, "the path names a symbolic link, not a regular file");
    case EISDIR:
      return refuse(Reason::NotRegular, "the path names a folder, not a file");
    case ENXIO:  // a socket, or a device with nothing behind it
    case ENODEV:
      return refuse(Reason::NotRegular, "the path names a special file, not a regular file");
    default:
      return refuse(Reason::Failed, os_error_text(e));
  }
}

std::optional<std::string_view> not_regular(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "the path names a folder, not a file";
  if (S_ISFIFO(mode)) return "the path names a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "the path names a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "the path names a device, not a regular file";
  if (S_ISLNK(mode)) return "the path names a symbolic link, not a regular file";
  return "the path does not name a regular file";
}

// The open file's own path, as the kernel knows the descriptor.
std::optional<std::string> descriptor_path(int fd) {
  // readlink does not NUL-terminate and reports the byte count. A result that fills all 4096 bytes
  // may be cut short, so it counts as failure, as does n <= 0. For example, a 13-byte target gives
  // n = 13 and a 13-character string.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Closes the descriptor when it leaves scope, so each early refusal after the open leaks nothing.
// release() returns the descriptor and leaves -1, so the destructor skips close. It cannot be
// copied, so two owners never close one descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

struct LocalFileOpener {
  static LocalFile make(int fd, std::uint64_t size, std::string path) {
    return LocalFile(fd, size, std::move(path));
  }
};

// The moved-from object is left holding -1, so its destructor closes nothing.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

// Closes this object's own descriptor before taking the other's; the self-check keeps it from
// closing the descriptor it would then keep.
LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// pread reads at an absolute offset and leaves the file position alone. It is retried on EINTR,
// and the result may be shorter than count, 0 at end of file.
IoResult<std::size_t> LocalFile::read_at(std::uint64_t offset, void* buffer,
                                         std::size_t count) const {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

std::expected<LocalFile, LocalFileRefusal> open_local_file(const fs::path& path,
                                                           const PathFilter& allowed) {
  // C calls would end the path at the NUL and so name a different file.
  if (has_nul(path.native())) return refuse(Reason::NotFound, "the path holds a NUL byte");
  std::error_code ec;
  // Resolves every link and "..", so the filter judges the real location rather than the spelling.
  const std::string canonical = fs::canonical(path, ec).string();
  if (ec) {
    // Unresolvable for another reason than absence: say so only where the path may be read.
    if (ec.value() != ENOENT && ec.value() != ENOTDIR && allowed &&
        !allowed(path.lexically_normal().string()))
      return refuse(Reason::Outside, std::string(outside_text));
    return refuse_errno(ec.value());
  }
  // Checked before the open, so a path outside is never opened at all.
  if (allowed && !allowed(canonical)) return refuse(Reason::Outside, std::string(outside_text));
  // No final link and no blocking open: a FIFO put in the file's place cannot hang anything.
  Descriptor fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // If the final name became a link after canonical() ran, O_NOFOLLOW makes the open fail with
  // ELOOP, which is refused as NotRegular.
  if (fd.get() < 0) return refuse_errno(errno);
  struct stat st {};
  struct statfs fsinfo {};
  // Both are asked of the descriptor, not the path, so they describe the very file that was
  // opened.
  if (::fstat(fd.get(), &st) != 0 || ::fstatfs(fd.get(), &fsinfo) != 0)
    return refuse(Reason::Failed, os_error_text(errno));
  if (auto why = not_regular(st.st_mode)) return refuse(Reason::NotRegular, std::string(*why));
  // A file whose mode says regular is still refused when its f_type is in the pseudo table.
  if (auto pseudo = posix::pseudo_file_system(static_cast<std::uint64_t>(fsinfo.f_type)))
    return refuse(Reason::NotRegular, "the file lies on " + std::string(*pseudo) +
                                          ", a kernel file system, not on a disk");
  // O_NOFOLLOW covers only the last name, so a folder higher up swapped for a link after
  // canonical() shows up only in this path.
  auto real = descriptor_path(fd.get());
  if (!real) return refuse(Reason::Failed, "the open file's own path could not be read");
  if (allowed && !allowed(*real)) return refuse(Reason::Outside, std::string(outside_text));
  // Reads of a regular file block as they should from here on.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // The size is the one fstat gave at open time. The stored path is the descriptor's path, not the
  // caller's.
  return LocalFileOpener::make(fd.release(), static_cast<std::uint64_t>(st.st_size),
                               std::move(*real));
}

}  // namespace vx::platform
