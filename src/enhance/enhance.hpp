#pragma once
// On-device audio cleanup: its noise-suppression program is not part of this build, so the
// command checks its arguments and refuses.
#include <cstdint>
#include <optional>
#include <string>

#include "json/read.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::enhance {

struct EnhanceOpts {
  std::optional<std::uint32_t> sampleRate;

  static const json::Record<EnhanceOpts>& record();
};

// The fixed refusal every well-formed call receives.
const std::string& refusal_text();

Result<Null> enhance_local(App& app, std::string inputPath, EnhanceOpts opts);

}  // namespace vx::enhance
