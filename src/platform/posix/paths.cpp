#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vx::platform {

namespace {

// XDG base-directory rule: only absolute values count.
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return {};
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base = absolute_env("XDG_DATA_HOME");
  if (base.empty()) {
    std::filesystem::path home = absolute_env("HOME");
    if (home.empty()) {
      // The reentrant form: commands resolve this folder from worker threads too.
      passwd pw{};
      passwd* found = nullptr;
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
  if (!exe) return exe;
  return exe->parent_path();
}

std::filesystem::path temp_dir() {
  std::filesystem::path t = absolute_env("TMPDIR");
  return t.empty() ? std::filesystem::path("/tmp") : t;
}

}  // namespace vx::platform
