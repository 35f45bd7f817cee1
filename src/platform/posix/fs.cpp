#include "platform/fs.hpp"

#include "base/temp_name.hpp"
#include "base/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vx::platform {

bool IoError::not_found() const { return code == ENOENT || code == ENOTDIR; }

std::string os_error_text(int code) {
  // The C locale's message: error texts never depend on the user's language.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* msg = c_locale ? strerror_l(code, c_locale) : "Unknown error";
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) { return IoError{code, os_error_text(code)}; }

namespace {

std::unexpected<IoError> last_error() { return std::unexpected(os_error(errno)); }

IoResult<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (w == 0) return std::unexpected(IoError{0, std::string(kWriteZero)});
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

IoResult<void> write_and_close(int fd, std::string_view bytes, bool sync) {
  auto r = write_all(fd, bytes);
  if (r && sync && ::fsync(fd) != 0) r = last_error();
  if (::close(fd) != 0 && r) r = last_error();
  return r;
}

IoResult<void> write_with_flags(const fs::path& file, std::string_view bytes, int flags,
                                bool sync) {
  if (has_nul(file.native())) return std::unexpected(os_error(EINVAL));
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
  if (fd < 0) return last_error();
  return write_and_close(fd, bytes, sync);
}

Metadata to_meta(const struct stat& st) {
  return Metadata{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// "<pid>-<token>": the pid keeps other running copies on this machine apart, the token this
// process's writes and writers elsewhere on a shared folder.
std::string unique_suffix() { return std::to_string(::getpid()) + "-" + unique_token(); }

bool all_in(std::string_view s, bool (*in_set)(char)) {
  for (char c : s)
    if (!in_set(c)) return false;
  return !s.empty();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The process id in a unique_suffix ("<pid>-<count>-<8 hex>"), if `s` is one.
// The writer's pid in "<pid>-<16 hex>" (unique_suffix), or in "<pid>-<count>-<8 hex>", the form
// earlier versions left behind.
std::optional<pid_t> suffix_pid(std::string_view s) {
  const auto a = s.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const auto pid = s.substr(0, a), rest = s.substr(a + 1);
  if (pid.empty() || !all_in(pid, is_digit) || pid.size() > 9) return std::nullopt;
  const auto b = rest.find('-');
  const bool current = b == std::string_view::npos && rest.size() == 16 && all_in(rest, is_hex);
  const bool earlier = b != std::string_view::npos && b > 0 && all_in(rest.substr(0, b), is_digit) &&
                       rest.size() - b - 1 == 8 && all_in(rest.substr(b + 1), is_hex);
  if (!current && !earlier) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Seconds since boot at which process `pid` started; none when it cannot be told.
std::optional<double> process_start_since_boot(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buf, static_cast<std::size_t>(n));
  // The command name is in parentheses and may hold anything: count fields after the last ')'.
  auto at = stat.rfind(')');
  if (at == std::string_view::npos) return std::nullopt;
  // Field 22 is the start time; the text after ')' begins with field 3.
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string_view::npos) return std::nullopt;
  }
  const std::string_view rest = stat.substr(at + 1);
  const std::string digits(rest.substr(0, rest.find(' ')));
  if (digits.empty() || !all_in(digits, is_digit)) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  return static_cast<double>(std::stoull(digits)) / static_cast<double>(ticks);
}

// Whether another running process may have written a file last modified at `mtime`: a process
// started after that cannot have, whatever pid it was given (pids are reused quickly on a busy
// machine).
bool other_process_may_own(pid_t pid, const struct timespec& mtime) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const auto started = process_start_since_boot(pid);
  struct timespec real {}, boot {};
  if (!started || ::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return true;
  const auto seconds = [](const struct timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double written_since_boot = seconds(mtime) - (seconds(real) - seconds(boot));
  // A start-time tick is 10 ms; a little slack keeps the writer itself safe.
  return *started <= written_since_boot + 0.05;
}

}  // namespace

void remove_stale_temporaries(const fs::path& dir, std::string_view tmp_suffix,
                              bool (*is_target)(std::string_view name)) {
  auto entries = list_dir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!e.meta.is_regular) continue;
    std::string_view name = e.name;
    // "<target><tmp_suffix>.<unique>", the name write_file_atomic gives.
    const std::string marker = std::string(tmp_suffix) + ".";
    const auto at = name.rfind(marker);
    if (at == std::string_view::npos) continue;
    if (!is_target(name.substr(0, at))) continue;
    const auto pid = suffix_pid(name.substr(at + marker.size()));
    if (!pid) continue;
    struct stat st {};
    if (::lstat((dir / e.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (other_process_may_own(*pid, st.st_mtim)) continue;
    (void)remove_file(dir / e.name);
  }
}

bool claim_folder(const fs::path& dir) {
  if (has_nul(dir.native())) return false;
  // Left open for the life of the process: the lock lasts as long as this descriptor.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Everyone holds the folder shared; only a process alone with it gets it exclusively.
  const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  return alone;
}

struct HeldRecord::Impl {
  fs::path path;
  int fd = -1;
  ~Impl() {
    // Removed while still locked, so a sweep never reads a record whose holder is finishing.
    (void)remove_file(path);
    ::close(fd);
  }
};

HeldRecord::HeldRecord(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldRecord::HeldRecord(HeldRecord&& other) noexcept = default;
HeldRecord& HeldRecord::operator=(HeldRecord&& other) noexcept = default;
HeldRecord::~HeldRecord() = default;
const fs::path& HeldRecord::path() const { return impl_->path; }

IoResult<HeldRecord> HeldRecord::create(const fs::path& dir, std::string_view suffix,
                                        std::string_view bytes) {
  if (has_nul(suffix)) return std::unexpected(os_error(EINVAL));
  if (auto made = create_dir_all(dir); !made) return std::unexpected(made.error());
  const fs::path path = dir / (unique_token() + std::string(suffix));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return last_error();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->fd = fd;
  // The lock comes before the bytes: a record that is complete is held until its holder ends.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return last_error();
  if (auto w = write_all(fd, bytes); !w) return std::unexpected(w.error());
  return HeldRecord(std::move(impl));
}

std::optional<std::string> read_abandoned_record(const fs::path& file) {
  if (has_nul(file.native())) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  constexpr off_t kLimit = 64 * 1024;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLimit &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

IoResult<void> create_dir_all(const fs::path& dir) {
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return {};
}

IoResult<void> create_private_dir(const fs::path& dir) {
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  if (::mkdir(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

IoResult<std::string> read_text_file(const fs::path& file) {
  if (has_nul(file.native())) return std::unexpected(os_error(EINVAL));
  // Non-blocking open: a FIFO standing where a document should be must not hang the caller
  // (the main thread) waiting for a writer. Only regular files are read; a device could stream
  // for ever. A link planted in the document's place is refused, not followed to what it names.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return last_error();
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    auto e = last_error();
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!text::is_utf8(out)) return std::unexpected(IoError{0, std::string(kInvalidUtf8)});
  return out;
}

IoResult<void> write_file(const fs::path& file, std::string_view bytes) {
  return write_with_flags(file, bytes, O_CREAT | O_TRUNC, false);
}

IoResult<void> write_new_file(const fs::path& file, std::string_view bytes) {
  return write_with_flags(file, bytes, O_CREAT | O_EXCL, false);
}

IoResult<void> write_file_atomic(const fs::path& target, std::string_view bytes,
                                 std::string_view tmp_suffix) {
  // Checked before any name is built: a cut-short name could remove or replace another file.
  if (has_nul(target.native()) || has_nul(tmp_suffix)) return std::unexpected(os_error(EINVAL));
  // "<name><tmp_suffix>.<unique>": a temporary file of this write alone, so two writers racing
  // on one document never share, truncate or mix a temporary file. Only a file this call has
  // created is ever removed again; a name that is taken is another writer's.
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = target;
    tmp += std::string(tmp_suffix) + "." + unique_suffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) return last_error();
  }
  if (auto r = write_and_close(fd, bytes, true); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto e = last_error();
    ::unlink(tmp.c_str());
    return e;
  }
  // Make the rename itself durable.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

IoResult<void> create_new_file(const fs::path& file) {
  if (has_nul(file.native())) return std::unexpected(os_error(EINVAL));
  // O_EXCL also refuses a link standing at the name, dangling or not.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

IoResult<void> rename_file(const fs::path& from, const fs::path& to) {
  if (has_nul(from.native()) || has_nul(to.native())) return std::unexpected(os_error(EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

IoResult<void> remove_file(const fs::path& file) {
  if (has_nul(file.native())) return std::unexpected(os_error(EINVAL));
  if (::unlink(file.c_str()) != 0) return last_error();
  return {};
}

IoResult<void> remove_dir_all(const fs::path& dir) {
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return {};
}

IoResult<Metadata> file_metadata(const fs::path& p) {
  if (has_nul(p.native())) return std::unexpected(os_error(EINVAL));
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return last_error();
  return to_meta(st);
}

IoResult<Metadata> entry_metadata(const fs::path& p) {
  if (has_nul(p.native())) return std::unexpected(os_error(EINVAL));
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return last_error();
  return to_meta(st);
}

IoResult<EntryType> entry_type(const fs::path& p) {
  if (has_nul(p.native())) return std::unexpected(os_error(EINVAL));
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return last_error();
  if (S_ISREG(st.st_mode)) return EntryType::regular;
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  if (S_ISLNK(st.st_mode)) return EntryType::symlink;
  return EntryType::other;
}

IoResult<FileId> file_id(const fs::path& p) {
  if (has_nul(p.native())) return std::unexpected(os_error(EINVAL));
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return last_error();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

IoResult<fs::path> real_path(const fs::path& p) {
  if (has_nul(p.native())) return std::unexpected(os_error(EINVAL));
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return last_error();
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

bool file_exists(const fs::path& p) {
  auto m = file_metadata(p);
  return m && m->is_regular;
}

IoResult<std::vector<DirEntry>> list_dir(const fs::path& dir) {
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return last_error();
  std::vector<DirEntry> out;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(DirEntry{std::string(name), to_meta(st)});
  }
  ::closedir(d);
  return out;
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace vx::platform
