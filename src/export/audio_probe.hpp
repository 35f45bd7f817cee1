#pragma once
// Which audio sources of a manifest really carry audio: FFmpeg's "-i" report of each distinct
// path, a few runs at a time, each of them a short run (short_run.hpp).
#include <chrono>
#include <cstddef>
#include <optional>

#include "export/job.hpp"
#include "export/manifest.hpp"
#include "export/run.hpp"
#include "base/result.hpp"
#include "lib/app.hpp"
#include "media/run.hpp"

namespace vx::exporter {

// Probes running at once: enough to overlap FFmpeg's start-up, few enough to leave the
// spawner's places to others.
inline constexpr std::size_t kProbesAtOnce = 4;

// Every path of a counted source, probed once; a probe that cannot run, or runs into `limit`
// from its spawn, means no audio. A probe waits for a place as the render does, and a spawner
// without room even for that fails the export with its text. None when the export was cancelled
// meanwhile: the probes then running are killed, no more start.
Result<std::optional<AudioPresence>> probe_audio(
    const App& app, const RenderManifest& m, ExportClaim& claim,
    std::chrono::milliseconds limit = media::kProbeLimit);

}  // namespace vx::exporter
