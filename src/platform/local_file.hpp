#pragma once
// Opening a local file for reading when the path comes from outside the program (a page's
// local-file address, a media path): only a regular file on an ordinary file system is opened.
// Folders, devices, pipes, sockets and the files of the kernel's pseudo file systems (procfs,
// sysfs, debugfs, …) are refused before a byte is read, so no such path can block a reader or
// act on being read. The open never blocks and never follows a link put in the file's place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs.hpp"

namespace vx::platform {

struct LocalFileRefusal {
  enum class Reason : std::uint8_t {
    NotFound,    // nothing of that name
    Outside,     // the caller's filter refused the resolved path or the open file's own path
    NotRegular,  // a folder, a special file, a swapped-in link, a pseudo file system's file
    Failed,      // there, but it could not be opened or examined (permission denied, I/O error)
  };
  Reason reason;
  std::string text;  // "the path names a folder, not a file", "Permission denied (os error 13)"
};

// A regular file open for reading. Reads block as reads of a disk file do: keep them off the
// main thread.
class LocalFile {
 public:
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  std::uint64_t size() const { return size_; }
  // The path the system knows the open file by (links resolved at the time of the open).
  const std::string& path() const { return path_; }
  // Up to `count` bytes from `offset`; 0 at the end of the file.
  IoResult<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t count) const;

 private:
  friend struct LocalFileOpener;
  LocalFile(std::intptr_t handle, std::uint64_t size, std::string path)
      : handle_(handle), size_(size), path_(std::move(path)) {}

  std::intptr_t handle_ = -1;  // the backend's handle of the open file
  std::uint64_t size_ = 0;
  std::string path_;
};

// Judges a canonical path: true where the caller lets files be read.
using PathFilter = std::function<bool(const std::string& canonical_path)>;

// Resolves `path` (links and ".." followed), asks `allowed` about the result, opens it and
// checks what was opened, then asks `allowed` again about the open file's own path, so a link
// swapped in between the resolution and the open cannot lead outside. No filter allows all.
std::expected<LocalFile, LocalFileRefusal> open_local_file(const fs::path& path,
                                                           const PathFilter& allowed = {});

}  // namespace vx::platform
