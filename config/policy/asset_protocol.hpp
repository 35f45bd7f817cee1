#pragma once
// The local-file protocol, "asset://localhost/<percent-encoded path>": the decisions of serving
// one request, free of any file access. The framework does the rest, in this order:
//   1. `asset_path` turns the address into a path (400 when it cannot);
//   2. the path is canonicalised by the file system (links and ".." resolved; 404 when it
//      does not exist) and `asset_scope_allows` judges the canonical path (403 outside);
//   3. the file is opened without following a final link and without blocking, and the open
//      descriptor is judged by `servable_file` (403 for anything but a regular file on an
//      ordinary file system);
//   4. `plan_asset_reply` gives the status, the headers and the span of bytes to stream.
// Every reply carries "Access-Control-Allow-Origin" with the application's own origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vx::config {

// "asset://localhost/" and the path with every byte outside A-Z a-z 0-9 "-_.~" as %XX.
std::string asset_url(std::string_view path);

// The local path a request address names: what follows "asset://localhost" up to "?" or "#",
// percent-decoded, with one leading "/" (so "/%2Fhome%2Fa.mp4" and "/home/a.mp4" both name
// "/home/a.mp4"). Errors: "not a local-file address", "bad percent-escape in the path",
// "the path holds a NUL byte".
Result<std::string> asset_path(std::string_view url);

// The answer to a "Range" header for a file of `size` bytes. Only one "bytes" range is served;
// any other unit, several ranges or a malformed header are ignored (the whole file, 200). A
// satisfiable range longer than `max_length` is cut to its first `max_length` bytes; the
// Content-Range says so, and a player asks again for the rest.
struct RangeDecision {
  enum class Kind : std::uint8_t { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // Partial: the inclusive span
  std::uint64_t last = 0;
};
inline constexpr std::uint64_t unlimited_range = ~std::uint64_t{0};
RangeDecision decide_range(std::optional<std::string_view> range_header, std::uint64_t size,
                           std::uint64_t max_length = unlimited_range);

struct AssetHeader {
  std::string name;
  std::string value;
  friend bool operator==(const AssetHeader&, const AssetHeader&) = default;
};

struct AssetReply {
  int status = 200;
  std::uint64_t offset = 0;  // the bytes of the file to stream after the headers
  std::uint64_t length = 0;
  std::vector<AssetHeader> headers;

  // The value of header `name` (exact case); nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// 200 with the whole file, 206 with one range, or 416 with "Content-Range: bytes */size".
AssetReply plan_asset_reply(std::optional<std::string_view> range_header, std::uint64_t size,
                            std::string_view mime, std::uint64_t max_range = unlimited_range);
// A reply without a body: 400, 403, 404 or 500.
AssetReply refused_asset_reply(int status);

// The type of an opened file, as the descriptor reports it.
enum class FileKind : std::uint8_t {
  Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice, Other
};

// The kernel's pseudo file systems, by the magic number statfs reports: their regular-looking
// files can block a reader (/proc/kmsg) or act on being read. Absent for an ordinary one.
std::optional<std::string_view> pseudo_file_system(std::uint64_t fs_magic);

// A regular file on an ordinary file system. (devtmpfs reports tmpfs's magic; what it holds
// are device nodes, refused by their kind.)
bool servable_file(FileKind kind, std::uint64_t fs_magic);

// The content type by the file's extension (media, pictures, fonts, subtitles, plain text);
// "application/octet-stream" for anything else, markup and scripts included, so a local file
// is never rendered or run as a document of the protocol's origin.
std::string_view asset_mime_type(std::string_view path);

}  // namespace vx::config
