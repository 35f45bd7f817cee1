#pragma once
// File-system operations with the error texts the page sees: the system's message and
// " (os error N)", in English whatever the user's locale.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::platform {

namespace fs = std::filesystem;

struct IoError {
  int code = 0;      // errno; 0 for the fixed texts below
  std::string text;  // "No such file or directory (os error 2)"

  bool not_found() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

IoError os_error(int code);
std::string os_error_text(int code);

IoResult<void> create_dir_all(const fs::path& dir);
// A folder that did not exist before (EEXIST otherwise, whatever stands there, links included),
// readable only by this user (mode 0700); made in one step, so nobody can take its place.
IoResult<void> create_private_dir(const fs::path& dir);
// The whole file as text; kInvalidUtf8 when it is not UTF-8. Only a regular file is read, and a
// link in the last place is not followed (ELOOP).
IoResult<std::string> read_text_file(const fs::path& file);
// Creates or truncates the file and writes every byte.
IoResult<void> write_file(const fs::path& file, std::string_view bytes);
// Creates the file only if no file of that name exists (EEXIST otherwise) and writes every byte.
IoResult<void> write_new_file(const fs::path& file, std::string_view bytes);
// Writes beside the target under a temporary name of its own, flushes it to disk, renames it over
// the target and syncs the folder: readers and racing writers only ever see whole documents.
IoResult<void> write_file_atomic(const fs::path& target, std::string_view bytes,
                                 std::string_view tmp_suffix);
// Creates a new empty file, never one that exists already (EEXIST otherwise, whatever stands
// there, links included), with the permissions a new file of the user gets.
IoResult<void> create_new_file(const fs::path& file);
// Removes the temporary files that write_file_atomic left in `dir` for targets whose names
// `is_target` accepts, when the process that wrote them is no longer running; regular files only.
// Meant for start-up, before this process has written any: a temporary name that carries this
// process's own id comes from an earlier process that had the same id.
void remove_stale_temporaries(const fs::path& dir, std::string_view tmp_suffix,
                              bool (*is_target)(std::string_view name));
// Marks `dir` as in use by this process until it ends (an advisory lock that children do not
// inherit and the system drops with the process). True when no other running process had
// marked it: then no file in it belongs to work that another copy of the program is doing.
bool claim_folder(const fs::path& dir);

// A record of work in progress, for a later start to clean up after a process that was killed:
// a new file "<unique><suffix>" in `dir` (created with its parents) holding `bytes`, under an
// advisory lock taken before the bytes are written. The lock lasts while the object lives and
// the system drops it when the process ends, however it ends; the object removes the file.
class HeldRecord {
 public:
  static IoResult<HeldRecord> create(const fs::path& dir, std::string_view suffix,
                                     std::string_view bytes);
  HeldRecord(HeldRecord&& other) noexcept;
  HeldRecord& operator=(HeldRecord&& other) noexcept;  // the record held before is removed
  ~HeldRecord();

  const fs::path& path() const;

 private:
  struct Impl;
  explicit HeldRecord(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
// The bytes of a HeldRecord file that no running process holds any more (its holder ended
// without removing it); none while a holder lives, or for anything but a readable regular file
// of at most 64 KiB.
std::optional<std::string> read_abandoned_record(const fs::path& file);

IoResult<void> rename_file(const fs::path& from, const fs::path& to);
IoResult<void> remove_file(const fs::path& file);
IoResult<void> remove_dir_all(const fs::path& dir);

struct Metadata {
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // the last write to its data, in nanoseconds of the epoch
};
// Follows links.
IoResult<Metadata> file_metadata(const fs::path& p);
// Of the entry itself: a link is neither a folder nor a regular file.
IoResult<Metadata> entry_metadata(const fs::path& p);
// True only for an existing regular file, links followed.
bool file_exists(const fs::path& p);

// What an entry is, links not followed.
enum class EntryType { regular, directory, symlink, other };  // other: a device, FIFO or socket
IoResult<EntryType> entry_type(const fs::path& p);
// The file a path leads to, links followed: two names of one file (a hard link, a link, "./")
// give equal ids.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
IoResult<FileId> file_id(const fs::path& p);
// The absolute path of an existing entry with every link, "." and ".." resolved.
IoResult<fs::path> real_path(const fs::path& p);

// A folder held open. Every step taken through it reaches the folder that was opened, wherever
// its path leads later: a folder renamed, or replaced by a link after it was checked, is never
// mistaken for another. A name given to it is one entry of the folder (EINVAL for "", ".",
// "..", or a name with "/" or NUL).
class DirHandle {
 public:
  // The folder `dir` leads to, links followed; ENOTDIR for anything else.
  static IoResult<DirHandle> open(const fs::path& dir);
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  ~DirHandle();

  IoResult<FileId> id() const;
  // Whether this folder, or any folder it is in now, is the folder `dir` or lies in it in their
  // file system, whatever mount shows it: a folder at a mount's root lies where the mount took
  // it from, not only where it is shown.
  IoResult<bool> lies_within(const DirHandle& dir) const;
  // The longest entry name the folder's file system takes, in bytes.
  IoResult<std::size_t> name_max() const;

  // Of an entry: links not followed, except by entry_id.
  IoResult<EntryType> entry_type(std::string_view name) const;
  IoResult<Metadata> entry_metadata(std::string_view name) const;
  IoResult<FileId> entry_id(std::string_view name) const;
  // As create_new_file, remove_file and rename_file, within this folder.
  IoResult<void> create_new_file(std::string_view name) const;
  IoResult<void> remove_file(std::string_view name) const;
  IoResult<void> rename(std::string_view from, std::string_view to) const;

  // A path to `name` in this folder that resolves through the handle, never through the
  // folder's path: for a child process that was passed the folder (CommandLine::pass).
  std::string child_path(std::string_view name) const;
  // The system's handle, for the spawner.
  int native() const;

 private:
  struct Impl;
  explicit DirHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct DirEntry {
  std::string name;
  Metadata meta;  // of the entry itself, links not followed
};
IoResult<std::vector<DirEntry>> list_dir(const fs::path& dir);

// The path as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string path_text(const fs::path& p);
// True when the text holds a NUL, which no file name can: such a path names no file.
bool has_nul(std::string_view text);

}  // namespace vx::platform
