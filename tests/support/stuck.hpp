#pragma once
// What keeps a job from ending by itself: stand-in sidecars that never get anywhere, children
// holding every place of the spawner, and a live playlist, an input the real FFmpeg never sees
// the end of.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"

namespace vx::test {

// A stand-in sidecar: the script "ffmpeg" in `dir`, which notes its pid in "pids" beside it and
// then runs `body` as sh with FFmpeg's arguments as "$@", its last one in $last and that one
// without "file:" in $out.
inline void write_stand_in(const std::filesystem::path& dir, const std::string& body) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "ffmpeg";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo $$ >> \"$(dirname \"$0\")/pids\"\n"
                           "for a; do last=$a; done\n"
                           "out=${last#file:}\n"
                        << body << "\n";
  ::chmod(script.c_str(), 0755);
}

// The pids the stand-in in `dir` has noted.
inline std::vector<std::int64_t> stand_in_pids(const std::filesystem::path& dir) {
  std::vector<std::int64_t> pids;
  std::ifstream in(dir / "pids");
  for (std::int64_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Holds every running place of the spawner with children that never end and, with `queue`,
// every waiting place too, until it is dropped.
class HeldPlaces {
 public:
  explicit HeldPlaces(bool queue = false) {
    for (std::size_t i = 0; i < platform::kMaxRunningChildren; ++i) hold({});
    if (!queue) return;
    for (std::size_t i = 0; i < platform::kMaxWaitingSpawns; ++i)
      waiters_.emplace_back([this](std::stop_token stop) { hold(stop); });
    eventually([] { return platform::child_counts().waiting == platform::kMaxWaitingSpawns; });
  }
  ~HeldPlaces() {
    // The waiters first, so that none of them takes a place the sleepers give back.
    for (std::jthread& w : waiters_) w.request_stop();
    waiters_.clear();
    for (const auto& c : sleepers_) {
      (void)c->kill();
      while (c->next_event()) {
      }
    }
  }
  HeldPlaces(const HeldPlaces&) = delete;
  HeldPlaces& operator=(const HeldPlaces&) = delete;

 private:
  void hold(std::stop_token stop) {
    auto c = platform::spawn_child(platform::CommandLine{"/bin/sleep", {"600"}},
                                   platform::SpawnWait{std::nullopt, stop});
    if (!c) return;
    std::lock_guard lock(mutex_);
    sleepers_.push_back(*c);
  }

  std::mutex mutex_;
  std::vector<platform::ChildHandle> sleepers_;
  std::vector<std::jthread> waiters_;
};

// A live HLS playlist in `dir`: "live.m3u8" naming one 1 s MPEG-TS segment with video and
// sound, without "#EXT-X-ENDLIST", so FFmpeg waits for the next segment for good. Made by the
// sidecar in `sidecar_dir`.
inline std::filesystem::path live_playlist(const std::filesystem::path& dir,
                                           const std::filesystem::path& sidecar_dir) {
  std::filesystem::create_directories(dir);
  auto cmd = platform::sidecar_command(sidecar_dir, "ffmpeg");
  if (!cmd) return {};
  cmd->add_args(std::vector<std::string>{
      "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      "testsrc=size=160x90:rate=10:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
      "mpegts", "file:" + (dir / "seg0.ts").native()});
  auto done = platform::run_child_to_completion(*cmd);
  if (!done || done->code != 0) return {};
  const std::filesystem::path playlist = dir / "live.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                             "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nseg0.ts\n";
  return playlist;
}

}  // namespace vx::test
