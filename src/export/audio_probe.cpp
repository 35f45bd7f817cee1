#include "export/audio_probe.hpp"

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "media/ffmpeg.hpp"
#include "media/run.hpp"

namespace vx::exporter {

namespace {

struct Probe {
  const std::string* path;
  platform::ChildHandle child;  // none when it could not start
};

// Reads the probe to its end; whether its report lists an audio stream.
bool finish(Probe& p, ExportClaim& claim) {
  if (!p.child) return false;
  std::string report;
  (void)media::read_child(*p.child, {}, [&](std::string_view line) {
    report.append(line);
    report += '\n';
  });
  claim.detach_probe(p.child);
  return report_has_audio(report);
}

}  // namespace

Result<std::optional<AudioPresence>> probe_audio(const App& app, const RenderManifest& m,
                                                 ExportClaim& claim) {
  std::vector<const std::string*> paths;
  std::set<std::string_view> seen;
  for (const AudioSource& a : m.audio)
    if (counts_as_audio(a) && seen.insert(a.sourcePath).second) paths.push_back(&a.sourcePath);

  AudioPresence presence;
  std::deque<Probe> running;  // in manifest order; the oldest is read while the others run
  // Cancelled, or the state poisoned: the probes still running are of no use any more.
  const auto stop = [&](const Result<bool>& canceled) -> Result<std::optional<AudioPresence>> {
    for (Probe& p : running)
      if (p.child) media::end_child(*p.child);
    if (!canceled) return fail(canceled.error());
    return std::nullopt;
  };
  for (std::size_t next = 0; next < paths.size() || !running.empty();) {
    while (running.size() < kProbesAtOnce && next < paths.size()) {
      const std::string* path = paths[next++];
      auto child = media::spawn_ffmpeg(app, {"-hide_banner", "-i", media::file_arg(*path)});
      if (!child) {
        running.push_back({path, nullptr});
        continue;
      }
      running.push_back({path, *child});
      // A cancel that came first kills the probe at once; after this one every probe is killed
      // by the cancel itself.
      if (auto canceled = claim.attach_probe(*child); !canceled || *canceled) return stop(canceled);
    }
    Probe oldest = std::move(running.front());
    running.pop_front();
    presence.emplace(*oldest.path, finish(oldest, claim));
  }
  if (auto canceled = claim.canceled(); !canceled || *canceled) return stop(canceled);
  return presence;
}

}  // namespace vx::exporter
