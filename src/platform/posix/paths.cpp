/*
 * Works out per-user and per-process locations from the environment, the password database and
 * /proc, and turns file URLs into local paths. Unset or relative environment values are ignored in
 * favour of the next source.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/text.hpp"

namespace vx::platform {

namespace {

// XDG base-directory rule: only absolute values count.
std::filesystem::path absolute_env(const char* name) {
  // Unset or relative values give an empty path, which callers treat as "look elsewhere".
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return {};
}

// Folds only ASCII 'A'–'Z' (+32 gives the lower case); every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Tries XDG_DATA_HOME, then HOME/.local/share, then the password entry's home with .local/share.
// It fails only when none is absolute, and kAppIdentifier is appended in every other case.
Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base = absolute_env("XDG_DATA_HOME");
  if (base.empty()) {
    std::filesystem::path home = absolute_env("HOME");
    if (home.empty()) {
      // The reentrant form: commands resolve this folder from worker threads too.
      passwd pw{};
      passwd* found = nullptr;
      // If getpwuid_r fails, for instance because the entry does not fit in 4096 bytes, home stays
      // empty and the call fails.
      char buf[4096];
      if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
          pw.pw_dir[0] == '/')
        home = pw.pw_dir;
    }
    if (home.empty()) return fail("unknown path");
    base = home / ".local" / "share";
  }
  return base / kAppIdentifier;
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("unknown path");
  return exe;
}

Result<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  // Passes the failure on unchanged.
  if (!exe) return exe;
  return exe->parent_path();
}

std::filesystem::path temp_dir() {
  std::filesystem::path t = absolute_env("TMPDIR");
  return t.empty() ? std::filesystem::path("/tmp") : t;
}

std::optional<std::filesystem::path> path_from_file_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !ascii_iequals(url.substr(0, colon), "file"))
    return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));  // neither query nor fragment is the path
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // A file on another machine has no local path here.
    if (!host.empty() && !ascii_iequals(host, "localhost")) return std::nullopt;
    // A host with no path after it leaves rest empty, and the loop then yields "/".
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Dropped because the loop adds one '/' before each segment; "file:a/b" also gives "/a/b".
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string path;
  for (;;) {
    const std::size_t end = rest.find('/');
    const std::string segment = text::percent_decode(rest.substr(0, end));
    // Each segment is decoded on its own; one that decodes to invalid UTF-8 or holds a NUL (from
    // %00) rejects the whole URL.
    if (!text::is_utf8(segment) || segment.find('\0') != std::string::npos) return std::nullopt;
    path.append("/").append(segment);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::filesystem::path(std::move(path));
}

}  // namespace vx::platform
