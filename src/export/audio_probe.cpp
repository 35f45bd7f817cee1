#include "export/audio_probe.hpp"

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "export/short_run.hpp"
#include "media/ffmpeg.hpp"
#include "media/run.hpp"

namespace vx::exporter {

namespace {

struct Probe {
  const std::string* path;
  ShortRun run;
};

}  // namespace

Result<std::optional<AudioPresence>> probe_audio(const App& app, const RenderManifest& m,
                                                 ExportClaim& claim,
                                                 std::chrono::milliseconds limit) {
  std::vector<const std::string*> paths;
  std::set<std::string_view> seen;
  for (const AudioSource& a : m.audio)
    if (counts_as_audio(a) && seen.insert(a.sourcePath).second) paths.push_back(&a.sourcePath);

  AudioPresence presence;
  std::deque<Probe> running;  // in manifest order; the oldest is read while the others run
  // Cancelled, refused or the state poisoned: the probes still running are of no use any more.
  const auto stop = [&]() {
    for (Probe& p : running)
      if (p.run.child) media::end_child(*p.run.child);
  };
  for (std::size_t next = 0; next < paths.size() || !running.empty();) {
    while (running.size() < kProbesAtOnce && next < paths.size()) {
      const std::string* path = paths[next++];
      auto run = start_short_run(app, claim, {"-hide_banner", "-i", media::file_arg(*path)});
      if (!run || !*run) {
        stop();
        if (!run) return fail(std::move(run.error()));
        return std::nullopt;
      }
      running.push_back({path, std::move(**run)});
    }
    Probe oldest = std::move(running.front());
    running.pop_front();
    std::vector<ShortRun*> others;
    for (Probe& p : running) others.push_back(&p.run);
    // One that ran into its limit counts as a failed run: no audio.
    const ShortRunEnd end = finish_short_run(oldest.run, claim, limit, others);
    presence.emplace(*oldest.path, !end.timed_out && report_has_audio(end.stderr_text));
  }
  auto canceled = claim.canceled();
  if (!canceled) return fail(std::move(canceled.error()));
  if (*canceled) return std::nullopt;
  return presence;
}

}  // namespace vx::exporter
