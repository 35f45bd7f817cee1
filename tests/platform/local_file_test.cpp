// Opening outside-supplied paths: regular files only, on real files, pipes, sockets and the
// kernel's own file systems.
#include "platform/local_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "platform/posix/file_systems.hpp"
#include "support/temp_dir.hpp"

namespace vx::platform {
namespace {

using Reason = LocalFileRefusal::Reason;

// Tests for opening outside-supplied paths with open_local_file. A regular file opens under its
// canonical path, and read_at reads it from any offset. Folders, pipes, sockets, devices and files
// on kernel file systems are refused with a Reason and a fixed text. An optional PathFilter sees
// the resolved path and then the open file's own path. A file that exists but cannot be opened
// gives Failed rather than a refusal. read_all sizes its buffer from size(), reads once from
// offset 0, and trims to the count returned, or to empty when the read fails.
std::string read_all(const LocalFile& f) {
  std::string out(f.size(), '\0');
  auto n = f.read_at(0, out.data(), out.size());
  EXPECT_TRUE(n);
  out.resize(n ? *n : 0);
  return out;
}

TEST(LocalFile, ARegularFileOpensUnderItsRealPathThroughLinks) {
  test::TempDir dir;
  // Canonical, so the path() comparison holds even when the temporary folder itself lies behind a
  // link.
  const fs::path real = fs::canonical(dir.path()) / "clip.mp4";
  std::ofstream(real) << "0123456789";
  fs::create_directory_symlink(dir.path(), dir / "alias");
  fs::create_directory(dir / "sub");
  // Three spellings of one file, through a linked folder and through "sub/..", must all report the
  // same real path.
  for (const fs::path& asked : {real, dir / "alias" / "clip.mp4", dir / "sub" / ".." / "clip.mp4"}) {
    auto f = open_local_file(asked);
    ASSERT_TRUE(f) << asked << ": " << f.error().text;
    EXPECT_EQ(f->path(), real.string());
    EXPECT_EQ(f->size(), 10u);
    EXPECT_EQ(read_all(*f), "0123456789");
  }
  auto f = open_local_file(real);
  ASSERT_TRUE(f);
  char tail[8] = {};
  // Offset 7 of a 10-byte file with an 8-byte buffer yields only the 3 remaining bytes; offset 10
  // is the end and yields 0.
  auto n = f->read_at(7, tail, sizeof tail);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(tail, *n), "789");
  EXPECT_EQ(*f->read_at(10, tail, sizeof tail), 0u);
}

TEST(LocalFile, EverythingButARegularFileOnADiskIsRefusedWithoutBlocking) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dir / "sock.mp4";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf truncates to sun_path's size, so a long temporary path cannot overrun the address.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // bind creates the socket file at socket_path, giving a non-regular entry to open.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_directory(dir / "folder.mp4");
  struct Case {
    fs::path path;
    Reason reason;
    std::string text;
  };
  const Case cases[] = {
      {dir / "missing.mp4", Reason::NotFound, "No such file or directory (os error 2)"},
      {dir / "missing" / "a.mp4", Reason::NotFound, "No such file or directory (os error 2)"},
      {std::string("/tmp/a\0b", 8), Reason::NotFound, "the path holds a NUL byte"},
      {dir / "folder.mp4", Reason::NotRegular, "the path names a folder, not a file"},
      {fifo, Reason::NotRegular, "the path names a named pipe, not a regular file"},
      {socket_path, Reason::NotRegular, "the path names a special file, not a regular file"},
      {"/dev/null", Reason::NotRegular, "the path names a device, not a regular file"},
      {"/dev/zero", Reason::NotRegular, "the path names a device, not a regular file"},
      {"/proc/self/fd/1", Reason::NotRegular, ""},  // whatever stdout is, it is not served
      {"/proc/self/status", Reason::NotRegular,
       "the file lies on proc, a kernel file system, not on a disk"},
      {"/sys/kernel/mm/transparent_hugepage/enabled", Reason::NotRegular,
       "the file lies on sysfs, a kernel file system, not on a disk"},
  };
  for (const auto& c : cases) {
    // sysfs entries differ between kernels, so a missing one is skipped rather than failed.
    if (c.path.native().starts_with("/sys/") && !fs::exists(c.path)) continue;
    auto f = open_local_file(c.path);
    ASSERT_FALSE(f) << c.path;
    // Depending on what stdout is for the test run, this link may also yield NotFound, which is
    // accepted.
    if (c.path == "/proc/self/fd/1" && f.error().reason == Reason::NotFound) continue;
    EXPECT_EQ(f.error().reason, c.reason) << c.path << ": " << f.error().text;
    // An empty expected text means only the reason is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(f.error().text, c.text) << c.path;
    }
  }
  ::close(sock);
}

TEST(LocalFile, TheFilterJudgesTheResolvedPathAndTheOpenFile) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directory(root / "inside");
  fs::create_directory(root / "outside");
  std::ofstream(root / "inside" / "ok.wav") << "in";
  std::ofstream(root / "outside" / "secret.wav") << "out";
  fs::create_symlink(root / "outside" / "secret.wav", root / "inside" / "link.wav");
  const std::string prefix = (root / "inside").string() + "/";
  std::vector<std::string> asked;
  // Records every path the filter is asked about, so the order of the two checks can be compared.
  const PathFilter inside = [&](const std::string& p) {
    asked.push_back(p);
    return p.starts_with(prefix);
  };
  EXPECT_TRUE(open_local_file(root / "inside" / "ok.wav", inside));
  // The filter sees the resolved path, then the open file's own path.
  EXPECT_EQ(asked, (std::vector<std::string>{prefix + "ok.wav", prefix + "ok.wav"}));
  // The outside file is reached directly, through a link inside the allowed folder, and through
  // "..". Each must be refused, because the filter judges the resolved path.
  for (const fs::path& p : {root / "outside" / "secret.wav", root / "inside" / "link.wav",
                            root / "inside" / ".." / "outside" / "secret.wav"}) {
    auto f = open_local_file(p, inside);
    ASSERT_FALSE(f) << p;
    EXPECT_EQ(f.error().reason, Reason::Outside) << p;
    EXPECT_EQ(f.error().text, "the path lies outside the folders files may be read from");
  }
}

TEST(LocalFile, AFileThatCannotBeOpenedIsAFailureNotARefusal) {
  // Root ignores file permissions, so the open would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::TempDir dir;
  const fs::path locked = dir / "locked.mp4";
  std::ofstream(locked) << "x";
  // With no permissions, the file exists and is regular, but opening it fails with the system's
  // text.
  fs::permissions(locked, fs::perms::none);
  auto f = open_local_file(locked);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().reason, Reason::Failed);
  EXPECT_EQ(f.error().text, "Permission denied (os error 13)");
}

TEST(LocalFile, TheKernelsPseudoFileSystemsAreKnownByTheirMagic) {
  constexpr std::uint64_t ext4 = 0xEF53, tmpfs = 0x01021994, btrfs = 0x9123683E;
  const std::pair<std::uint64_t, std::optional<std::string_view>> cases[] = {
      {ext4, std::nullopt},    {tmpfs, std::nullopt},      {btrfs, std::nullopt},
      {0x9fa0, "proc"},        {0x62656572, "sysfs"},      {0x64626720, "debugfs"},
      {0x74726163, "tracefs"}, {0x63677270, "cgroup2"},    {0x1cd1, "devpts"},
  };
  // Disk file systems map to no name; each kernel pseudo file system maps to the name used in
  // refusal texts.
  for (const auto& [magic, name] : cases)
    EXPECT_EQ(posix::pseudo_file_system(magic), name) << std::hex << magic;
}

}  // namespace
}  // namespace vx::platform
