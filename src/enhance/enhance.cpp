/*
 * Declares the JSON shape of the audio-cleanup options and answers the cleanup command with one
 * fixed refusal, since the noise-suppression program is not in this build.
 */
#include "enhance/enhance.hpp"

#include <array>

namespace vx::enhance {

// Function-local statics build the one-field table and its record once, on first call, and every
// caller shares them.
const json::Record<EnhanceOpts>& EnhanceOpts::record() {
  // Optional without a default: may be missing from an object, but `[]` is too short.
  static constexpr std::array<json::Field<EnhanceOpts>, 1> fields{{
      {"sampleRate", json::Absent::MapOnly, json::member<&EnhanceOpts::sampleRate>},
  }};
  static const json::Record<EnhanceOpts> rec{"struct EnhanceOpts", fields};
  return rec;
}

// The text is built once and returned by reference, so callers always get the same string.
const std::string& refusal_text() {
  static const std::string text =
      "On-device audio cleanup is disabled in this build \u2014 the DeepFilterNet sidecar isn't "
      "bundled. Rebuild with `--features local-cleanup` after placing "
      "binaries/deepfilter-<target-triple> (see vexa-studio/README.md).";
  return text;
}

// All three arguments are ignored, and the result is always a failure that carries the refusal
// text.
Result<Null> enhance_local(App&, std::string, EnhanceOpts) { return fail(refusal_text()); }

}  // namespace vx::enhance
