// Proxies on a machine of little memory: many sent at once run a few at a time, as many as the
// machine holds, and those waiting keep their cancel and their claim on their file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "proxy/job.hpp"
#include "rig.hpp"
#include "support/stuck.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The machine's memory as a test sets it, given back to the system's answer at the end.
struct MachineMemory {
  explicit MachineMemory(std::uint64_t bytes) { platform::override_machine_memory(bytes); }
  ~MachineMemory() { platform::override_machine_memory(std::nullopt); }
};

// A 12000 x 12000 MJPEG of 4 frames, small on disk: one flat frame, copied.
fs::path large_frame_file(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path frame = dir / "frame.jpg", file = dir / "large.avi";
  const auto run = [](std::vector<std::string> args) {
    auto cmd = platform::sidecar_command(VX_BINARY_DIR, "ffmpeg");
    if (!cmd) return false;
    cmd->add_args(std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y"});
    cmd->add_args(args);
    auto done = platform::run_child_to_completion(*cmd);
    return done && done->code == 0;
  };
  if (!run({"-f", "lavfi", "-i", "color=c=0x336699:size=12000x12000", "-frames:v", "1",
            "-pix_fmt", "yuvj420p", "-q:v", "20", frame.native()}) ||
      !run({"-framerate", "4", "-loop", "1", "-i", frame.native(), "-frames:v", "4", "-c:v",
            "copy", file.native()}))
    return {};
  return file;
}

TEST(ProxyPlaces, FromTheMachinesMemoryAndCores) {
  using proxy::proxy_places;
  const struct {
    std::optional<std::uint64_t> memory;
    unsigned cores;
    std::size_t places;
  } cases[] = {
      {6 * kGiB, 8, 6},        // half of 6 GiB at 512 MiB each
      {8 * kGiB, 8, 8},
      {23 * kGiB, 8, 8},       // the cores bound it
      {64 * kGiB, 32, 16},     // never past the spawner's bound
      {1 * kGiB, 8, 1},
      {256u << 20, 8, 1},      // at least one, however little there is
      {std::nullopt, 4, 4},
      {6 * kGiB, 0, 6},
      {std::nullopt, 0, platform::kMaxRunningChildren},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory.value_or(0)) + " bytes, " + std::to_string(c.cores) +
                 " cores");
    EXPECT_EQ(proxy_places(c.memory, c.cores), c.places);
  }
}

// Sixteen proxies of a large-frame file sent together on a machine of 6 GiB: each is built,
// and no more run at once than the machine's places.
TEST(ProxyMemory, SixteenLargeFrameProxiesAllBuildOnSixGiB) {
  Rig r;
  const fs::path source = large_frame_file(r.root / "src");
  ASSERT_FALSE(source.empty());
  MachineMemory machine(6 * kGiB);
  const std::size_t places = proxy::proxy_places();
  ASSERT_LE(places, 6u);

  constexpr int kProxies = 16;
  std::vector<PendingReply> replies;
  for (int i = 0; i < kProxies; ++i)
    replies.push_back(r.start("make_proxy", {{"key", "large " + std::to_string(i)},
                                             {"path", source.native()},
                                             {"totalSec", 1.0},
                                             {"height", i % 2 ? 1080 : 720}}));
  // Every child of this process is one of these proxies. What the spawner counts can only show
  // fewer at once than ran; never more.
  std::atomic<bool> all_answered = false;
  std::size_t most_at_once = 0;
  std::jthread watch([&] {
    while (!all_answered) {
      most_at_once = std::max(most_at_once, platform::child_counts().running);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> expected;
  for (int i = 0; i < kProxies; ++i) {
    const std::string name = "large-" + std::to_string(i) + (i % 2 ? "-1080.mp4" : "-720.mp4");
    expected.push_back(name);
    auto answer = replies[static_cast<std::size_t>(i)].wait(std::chrono::minutes(15));
    ASSERT_TRUE(answer) << name << " got no answer";
    EXPECT_TRUE(answer->ok) << name << ": " << answer->body;
    EXPECT_EQ(*json::parse(answer->body),
              json::Value({{"path", (r.proxies() / name).native()}, {"canceled", false}}));
  }
  all_answered = true;
  watch.join();
  EXPECT_LE(most_at_once, places);
  EXPECT_GE(most_at_once, 1u);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(r.proxy_files(), expected);
  for (const auto& name : expected)
    EXPECT_EQ(r.ok("probe_media", {{"path", (r.proxies() / name).native()}})["hasVideo"], true)
        << name;
  EXPECT_EQ(platform::child_counts().running, 0u);
}

// One place on a machine of 1 GiB, held by a proxy whose FFmpeg never ends; the jobs behind it
// wait for it.
struct OnePlace {
  TempDir root;
  Harness h{root.path(), (write_stand_in(root / "res", "exec sleep 1000"), root / "res")};
  MachineMemory machine{kGiB};
  fs::path source = root / "source.mp4";
  PendingReply running;

  OnePlace() {
    write_bytes(source, 16);
    EXPECT_EQ(proxy::proxy_places(), 1u);
    running = start("running", 720);
    EXPECT_TRUE(eventually([&] { return stand_in_pids(root / "res").size() == 1; }));
  }
  ~OnePlace() {
    (void)h.call("cancel_proxy", {{"key", "running"}});
    (void)running.wait();
  }

  PendingReply start(const std::string& key, std::uint32_t height) {
    PendingReply pending;
    EXPECT_TRUE(dispatch_command(command_table(),
                                 Call{"make_proxy",
                                      Payload{*json::parse(json::Value({{"key", key},
                                                                        {"path", source.native()},
                                                                        {"totalSec", 1.0},
                                                                        {"height", height}})
                                                               .dump())},
                                      pending.channel()},
                                 h.injected()));
    return pending;
  }
  static std::size_t waiting() {
    return platform::child_counts(&proxy::proxy_children()).waiting;
  }
};

TEST(ProxyMemory, AWaitingProxyIsCancelledAtOnceAndItsFFmpegNeverStarts) {
  OnePlace p;
  PendingReply waiting = p.start("waiting", 720);
  ASSERT_TRUE(eventually([] { return OnePlace::waiting() == 1; }));
  EXPECT_FALSE(waiting.done());

  ASSERT_TRUE(p.h.call("cancel_proxy", {{"key", "waiting"}}));
  auto answer = waiting.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->body;
  EXPECT_EQ(*json::parse(answer->body), json::Value({{"path", ""}, {"canceled", true}}));
  EXPECT_EQ(OnePlace::waiting(), 0u);
  // The running one is untouched, and only its FFmpeg ever started.
  EXPECT_FALSE(p.running.done());
  EXPECT_EQ(stand_in_pids(p.root / "res").size(), 1u);
}

TEST(ProxyMemory, AWaitingProxyKeepsItsFileFromASecondBuild) {
  OnePlace p;
  PendingReply waiting = p.start("waiting", 720);
  ASSERT_TRUE(eventually([] { return OnePlace::waiting() == 1; }));

  const struct {
    const char* name;
    std::uint32_t height;
    const char* refusal;  // none: it waits too
  } cases[] = {
      {"the same key and height", 720, "a proxy of this file at this height is already being built"},
      {"a height that gives the same file", 480, "a proxy of this file at this height is already being built"},
      {"the other height", 1080, nullptr},
  };
  std::vector<PendingReply> others;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingReply second = p.start("waiting", c.height);
    if (c.refusal) {
      auto answer = second.wait();
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->body, c.refusal);
    } else {
      ASSERT_TRUE(eventually([] { return OnePlace::waiting() == 2; }));
      others.push_back(second);
    }
  }
  EXPECT_FALSE(waiting.done());
  ASSERT_TRUE(p.h.call("cancel_proxy", {{"key", "waiting"}}));
  for (PendingReply* reply : {&waiting, &others[0]}) {
    auto answer = reply->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"path":"","canceled":true})");
  }
  EXPECT_EQ(stand_in_pids(p.root / "res").size(), 1u);
}

// Two slow but steady proxies on one place, each of them longer than the stall period: the
// second waits longer than the period for its turn and is still built, since its watch starts
// with its own FFmpeg.
TEST(ProxyMemory, TheStallPeriodCountsFromTheSpawnNotFromTheWait) {
  TempDir root;
  write_stand_in(root / "res", "i=1; while [ $i -le 8 ]; do printf 'out_time_us=%d00000\\n' $i; "
                               "sleep 0.4; i=$((i+1)); done; printf done > \"$out\"");
  Harness h(root.path(), root / "res");
  MachineMemory machine(kGiB);
  const fs::path source = root / "source.mp4";
  write_bytes(source, 16);
  std::optional<Result<proxy::ProxyResult>> first, second;
  {
    std::jthread a([&] {
      first = proxy::run_proxy_job(h.app, h.procs, "first", source.native(), 1, 720, 0, 1s);
    });
    ASSERT_TRUE(eventually([&] { return stand_in_pids(root / "res").size() == 1; }));
    second = proxy::run_proxy_job(h.app, h.procs, "second", source.native(), 1, 720, 0, 1s);
  }
  for (const auto* done : {&first, &second}) {
    ASSERT_TRUE(*done && **done) << (*done ? (*done)->error() : "no answer");
    EXPECT_FALSE((**done)->canceled);
  }
  EXPECT_EQ(stand_in_pids(root / "res").size(), 2u);
}

}  // namespace
}  // namespace vx::test
