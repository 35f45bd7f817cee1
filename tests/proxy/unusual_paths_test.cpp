// Page paths that are no media file: each media command answers at once, before FFmpeg starts.
#include <sys/stat.h>

#include "platform/process.hpp"
#include "rig.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(SpecialPaths, EveryMediaCommandRefusesThemAtOnce) {
  Rig r;
  const fs::path fifo = r.root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = r.root / "folder.mp4";
  fs::create_directories(folder);
  struct Path {
    fs::path path;
    std::string reason;
  };
  const Path paths[] = {
      {fifo, "the path names a named pipe, not a regular file"},
      {folder, "the path names a folder, not a file"},
      {"/dev/zero", "the path names a device, not a regular file"},
      {"/proc/self/status", "the file lies on proc, a kernel file system, not on a disk"},
      // What this names depends on where the test's output goes (a pipe names no file, a
      // terminal is a device); FFmpeg must never get to open its own output instead.
      {"/proc/self/fd/1", ""},
  };
  struct Command {
    std::string name;
    json::Value (*args)(const fs::path&);
    std::string phrase;
  };
  const Command commands[] = {
      {"probe_media", [](const fs::path& p) { return json::Value{{"path", p.native()}}; },
       "probe failed: "},
      {"make_proxy",
       [](const fs::path& p) {
         return json::Value{{"key", "k"}, {"path", p.native()}, {"totalSec", 2}, {"height", 720}};
       },
       "couldn't build a preview for this file: "},
      {"split_audio",
       [](const fs::path& p) {
         return json::Value{
             {"key", "k"},
             {"path", p.native()},
             {"streams", json::Value::array({json::Value::array({0, "aac", "stereo", "Track 1"})})}};
       },
       "couldn't separate the audio tracks in this file: "},
  };
  for (const Command& c : commands) {
    for (const Path& p : paths) {
      PendingReply pending = r.start(c.name, c.args(p.path));
      auto a = pending.wait(5s);
      ASSERT_TRUE(a) << c.name << " of " << p.path << " gave no answer";
      if (!p.reason.empty()) {
        EXPECT_FALSE(a->ok) << c.name << " of " << p.path;
        EXPECT_EQ(a->body, c.phrase + p.reason) << c.name << " of " << p.path;
      }
      EXPECT_EQ(platform::child_counts().running, 0u) << c.name << " of " << p.path;
    }
  }
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vx::test
