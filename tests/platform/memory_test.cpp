// The machine's memory: physical memory, or less when the program's memory cgroup says so.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A fake cgroup tree: v1's memory hierarchy under "v1", v2's under "v2", mounted as the
// kernel's mountinfo would say (the v1 mount's root is "/ns" below, as in a container).
struct Tree {
  test::TempDir dir;
  std::string mountinfo() const {
    return "22 1 0:21 / /proc rw - proc proc rw\n"
           "32 31 0:29 / " + (dir / "cpu").native() + " rw - cgroup cgroup rw,cpu\n"
           "35 31 0:32 /ns " + (dir / "v1").native() + " rw,relatime - cgroup cgroup rw,memory\n"
           "41 31 0:38 / " + (dir / "v2").native() + " rw,relatime - cgroup2 cgroup2 rw\n";
  }
};

TEST(MachineMemory, TheCgroupLimitIsTheSmallestOfTheCgroupAndThoseAboveIt) {
  Tree t;
  put(t.dir / "v1/memory.limit_in_bytes", "9223372036854771712\n");
  put(t.dir / "v1/app/memory.limit_in_bytes", std::to_string(8 * kGiB) + "\n");
  put(t.dir / "v1/app/job/memory.limit_in_bytes", "9223372036854771712\n");
  put(t.dir / "v1/free/memory.limit_in_bytes", "9223372036854771712\n");
  put(t.dir / "v2/memory.max", "max\n");
  put(t.dir / "v2/box/memory.max", std::to_string(6 * kGiB) + "\n");
  put(t.dir / "v2/box/inner/memory.max", "max\n");
  put(t.dir / "v2/odd/memory.max", "lots\n");
  put(t.dir / "cpu/app/memory.limit_in_bytes", "1024\n");  // not the memory controller
  const std::string mi = t.mountinfo();
  struct Case {
    const char* proc_cgroup;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"4:memory:/ns/app/job\n0::/\n", 8 * kGiB},       // v1, from the cgroup above
      {"4:memory:/ns/app\n", 8 * kGiB},
      {"4:memory:/ns/free\n0::/\n", std::nullopt},       // the huge value: no limit
      {"4:memory:/ns\n", std::nullopt},
      {"4:memory:/elsewhere\n", std::nullopt},           // outside the mounted root
      {"4:memory:/nsx/app\n", std::nullopt},
      {"3:cpu,cpuacct:/app\n", std::nullopt},            // no memory controller named
      {"0::/box/inner\n", 6 * kGiB},                     // v2
      {"0::/odd\n", std::nullopt},                       // unreadable: none
      {"0::/\n", std::nullopt},
      {"4:memory:/ns/app\n0::/box\n", 6 * kGiB},         // both: the smaller
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cgroup_memory_limit(c.proc_cgroup, mi), c.limit) << c.proc_cgroup;
  // Without the hierarchy mounted nothing is read.
  EXPECT_EQ(cgroup_memory_limit("4:memory:/ns/app\n", ""), std::nullopt);
}

TEST(MachineMemory, AMountPathWithABlankIsUnescaped) {
  test::TempDir dir;
  put(dir / "a b/memory.limit_in_bytes", "4096\n");
  const std::string escaped = (dir / "a\\040b").native();
  EXPECT_EQ(cgroup_memory_limit("7:memory:/\n",
                                "35 31 0:32 / " + escaped + " rw - cgroup cgroup rw,memory\n"),
            4096u);
}

// The program's own answer: at most the physical memory; a test may set it, and the sidecar's
// data limit follows.
TEST(MachineMemory, CanBeSetAndTheSidecarsLimitFollows) {
  const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  const auto system = machine_memory();
  ASSERT_TRUE(system);
  EXPECT_LE(*system, physical);
  override_machine_memory(6 * kGiB);
  EXPECT_EQ(machine_memory(), 6 * kGiB);
  EXPECT_EQ(sidecar_memory_limit(), 3 * kGiB);
  override_machine_memory(std::nullopt);
  EXPECT_EQ(machine_memory(), system);
}

}  // namespace
}  // namespace vx::platform
