// The mount table as the kernel writes it, and the mount of an open folder.
#include "platform/posix/mounts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace vx::platform::posix {
namespace {

TEST(MountTable, FieldsAreReadAndUnescapedLineByLine) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      // A bind mount of a folder with a blank, a tab, a line feed and a backslash in its name.
      "95 22 8:1 /home/u/my\\040data\\011x\\012y\\134z /mnt/al\\040ias rw - ext4 /dev/sda1 rw\n"
      // No optional fields; a device past 255; no line feed at the end.
      "96 22 259:65537 /sub /srv\\\\x\\08 rw - btrfs /dev/nvme0n1p2 rw";
  const std::vector<Mount> mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].id, 22u);
  EXPECT_EQ(mounts[0].device, makedev(8, 1));
  EXPECT_EQ(mounts[0].root, "/");
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[1].id, 95u);
  EXPECT_EQ(mounts[1].root, "/home/u/my data\tx\ny\\z");
  EXPECT_EQ(mounts[1].mount_point, "/mnt/al ias");
  EXPECT_EQ(mounts[2].device, makedev(259, 65537));
  EXPECT_EQ(mounts[2].root, "/sub");
  // A backslash without three octal digits of a byte after it stays as it is.
  EXPECT_EQ(mounts[2].mount_point, "/srv\\\\x\\08");
}

TEST(MountTable, LinesThatDoNotReadAreLeftOut) {
  for (const char* line : {"", "22 1 8:1 /", "x 1 8:1 / / rw - ext4 a rw", "22 1 8 / / rw - e a r",
                           "22 1 8:x / / rw - e a r", "22  1 8:1 / / rw - e a r"}) {
    EXPECT_TRUE(parse_mountinfo(line).empty()) << line;
  }
  EXPECT_EQ(parse_mountinfo("garbage\n\n7 1 0:5 / /dev rw - devtmpfs udev rw\n").size(), 1u);
}

TEST(MountTable, PathWithinGoesNameByName) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  for (const Case c : {Case{"/a/b", "/a", true}, Case{"/a", "/a", true}, Case{"/a/b", "/a/", true},
                       Case{"/a/bc", "/a/b", false}, Case{"/a", "/a/b", false},
                       Case{"/anything", "/", true}, Case{"/", "/", true},
                       Case{"/b/a", "/a", false}}) {
    EXPECT_EQ(path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

TEST(MountTable, AnOpenFolderIsOnAMountOfTheTable) {
  test::TempDir dir;
  const auto mounts = read_mountinfo();
  ASSERT_TRUE(mounts) << mounts.error().text;
  for (const char* path : {"/", dir.path().c_str()}) {
    const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    const auto id = mount_id_of(fd);
    ::close(fd);
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_TRUE(std::any_of(mounts->begin(), mounts->end(),
                            [&](const Mount& m) { return m.id == *id; }))
        << path;
  }
}

}  // namespace
}  // namespace vx::platform::posix
