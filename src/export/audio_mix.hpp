#pragma once
// The export's audio: every usable clip trimmed, re-timed, faded, placed and scaled; clips with
// a `duck` lowered by side-chain compression while the others sound; all mixed, limited and
// cut or padded to the manifest's length as "[aout]".
#include <span>
#include <string>

#include "export/manifest.hpp"
#include "export/timeline.hpp"

namespace vx::exporter {

// Adds one input per clip, in order. A speed that is zero, negative or not finite counts as
// 1 (no finite tempo split exists for it). Labels: "[a{i}]" by position among `clips`,
// "[trigsum]", "[trigmix]", "[sc{j}]", "[sck{j}]", "[ducked{j}]" when ducking, "[amixraw]", "[aout]".
std::string build_audio_mix(InputList& inputs, std::span<const AudioSource> clips,
                            double durationSec);

}  // namespace vx::exporter
