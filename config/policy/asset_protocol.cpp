#include "config/policy/asset_protocol.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "config/origins.hpp"
#include "config/policy/security.hpp"

namespace vx::config {
namespace {

// These are the RFC 3986 unreserved characters; asset_url escapes every other byte as %XX.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

using text::hex_value;

bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

std::string_view trim(std::string_view s) { return text::trim_ascii(s, " \t"); }

// Decimal digits only; values past 2^64 - 1 saturate (they are past any file's end anyway).
std::optional<std::uint64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Comparing against (max - d) / 10 before the step keeps v * 10 + d from wrapping, and a
    // saturated value stays at the maximum. Example: "18446744073709551616" ends at 2^64 - 1.
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  return v;
}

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

struct MimeRow {
  std::string_view ext;
  std::string_view mime;
};
constexpr MimeRow mime_rows[] = {
    {"mp4", "video/mp4"},       {"m4v", "video/mp4"},        {"mov", "video/quicktime"},
    {"webm", "video/webm"},     {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},
    {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},
    {"wav", "audio/wav"},       {"flac", "audio/flac"},      {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},       {"opus", "audio/ogg"},       {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
    {"webp", "image/webp"},     {"avif", "image/avif"},      {"bmp", "image/bmp"},
    {"ttf", "font/ttf"},        {"otf", "font/otf"},         {"woff", "font/woff"},
    {"woff2", "font/woff2"},    {"vtt", "text/vtt"},         {"txt", "text/plain"},
};

std::vector<AssetHeader> common_headers() {
  return {{"Access-Control-Allow-Origin", std::string(app_origin)}};
}

// The one range the header asks for, before any cap.
RangeDecision satisfiable_range(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = RangeDecision::Kind;
  if (!header) return {};
  std::string_view h = trim(*header);
  const auto eq = h.find('=');
  if (eq == std::string_view::npos || !iequals(trim(h.substr(0, eq)), "bytes")) return {};
  const std::string_view range_text = trim(h.substr(eq + 1));
  // A list of ranges gets the same default decision as a missing or malformed header.
  if (range_text.find(',') != std::string_view::npos) return {};  // several ranges: not offered
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(range_text.substr(0, dash));
  const std::string_view last_text = trim(range_text.substr(dash + 1));

  if (first_text.empty()) {  // "-N": the last N bytes
    const auto n = digits(last_text);
    if (!n) return {};
    // In suffix form, "-0" and any suffix of an empty file cannot be met, and a suffix longer than
    // the file starts at 0. Example: with size 1000, "-300" gives 700-999 and "-5000" gives 0-999.
    if (*n == 0 || size == 0) return {Kind::Unsatisfiable, 0, 0};
    return {Kind::Partial, size > *n ? size - *n : 0, size - 1};
  }
  const auto first = digits(first_text);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = digits(last_text);
    // An end before the start counts as no usable range, not as unsatisfiable.
    if (!last || *last < *first) return {};
  }
  // An open or overlong end is clipped to size - 1. With size 1000, "500-" and "500-5000" both
  // give 500-999, while "1000-" is unsatisfiable.
  if (*first >= size) return {Kind::Unsatisfiable, 0, 0};
  return {Kind::Partial, *first, std::min(last.value_or(size - 1), size - 1)};
}

}  // namespace

std::string asset_url(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(asset_origin);
  out.push_back('/');
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> asset_path(std::string_view url) {
  if (!url.starts_with(asset_origin)) return fail("not a local-file address");
  std::string_view rest = url.substr(asset_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return fail("not a local-file address");  // "asset://localhost.evil/..."
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with('/')) rest.remove_prefix(1);

  std::string path;
  path.reserve(rest.size() + 1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // A "%" needs two more characters after it, so i + 2 must still be a valid index.
    if (i + 2 >= rest.size()) return fail("bad percent-escape in the path");
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return fail("bad percent-escape in the path");
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked after decoding, so "%00" is caught as well as a raw NUL.
  if (path.find('\0') != std::string::npos) return fail("the path holds a NUL byte");
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size,
                           std::uint64_t max_length) {
  using Kind = RangeDecision::Kind;
  RangeDecision d = satisfiable_range(header, size);
  // The cap applies only to partial replies, and only when it is above 0. Example: with a cap of
  // 1000, "0-" on a 5000-byte file becomes 0-999.
  if (d.kind == Kind::Partial && max_length > 0 && d.last - d.first >= max_length)
    d.last = d.first + max_length - 1;
  return d;
}

const std::string* AssetReply::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

AssetReply plan_asset_reply(std::optional<std::string_view> range_header, std::uint64_t size,
                            std::string_view mime, std::uint64_t max_range) {
  using Kind = RangeDecision::Kind;
  const RangeDecision range = decide_range(range_header, size, max_range);
  AssetReply r;
  r.headers = common_headers();
  const std::string total = std::to_string(size);
  if (range.kind == Kind::Unsatisfiable) {
    r.status = 416;
    r.headers.push_back({"Content-Range", "bytes */" + total});
    return r;
  }
  r.headers.push_back({"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"});
  r.headers.push_back({"Accept-Ranges", "bytes"});
  r.headers.push_back({"Content-Type", std::string(mime)});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  if (range.kind == Kind::Partial) {
    r.status = 206;
    r.offset = range.first;
    // The span is inclusive, so 500-999 yields 500 bytes.
    r.length = range.last - range.first + 1;
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" + total});
  } else {
    r.status = 200;
    r.length = size;
  }
  // The length sent is the span for 206 and the whole size for 200.
  r.headers.push_back({"Content-Length", std::to_string(r.length)});
  return r;
}

AssetReply refused_asset_reply(int status) {
  AssetReply r;
  r.status = status;
  r.headers = common_headers();
  return r;
}

std::optional<std::string_view> pseudo_file_system(std::uint64_t fs_magic) {
  for (const auto& fs : pseudo_file_systems)
    if (fs.magic == fs_magic) return fs.name;
  return std::nullopt;
}

bool servable_file(FileKind kind, std::uint64_t fs_magic) {
  // Only regular files qualify, and only when they are not on one of the listed pseudo file
  // systems.
  return kind == FileKind::Regular && !pseudo_file_system(fs_magic);
}

std::string_view asset_mime_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name without a dot, or whose last dot is its first character (".bashrc"), has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  // Extensions are compared without regard to ASCII case, so "PHOTO.JPG" gives image/jpeg.
  for (const auto& row : mime_rows)
    if (iequals(row.ext, ext)) return row.mime;
  return "application/octet-stream";
}

}  // namespace vx::config
