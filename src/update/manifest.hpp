#pragma once
// The release manifest that the update endpoint serves:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .sig file>"}}}
// or the same with "url" and "signature" directly in the top object.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::update {

struct RemoteRelease {
  std::string version;               // as the manifest spells it
  std::optional<std::string> notes;  // null or absent: none
  std::string url;                   // the package of this program's platform
  std::string signature;             // base64 of its minisign signature file
};

// Reads the manifest and picks this program's entry, trying `targets` in order ("linux-x86_64").
// Errors are "the release manifest is not valid JSON: {reader's text}", the reader's texts for
// a value of the wrong type, "invalid value for `pub_date`: {}", the missing
// `url`/`signature` texts, and "None of the fallback platforms `[...]` were found in the
// response `platforms` object".
Result<RemoteRelease> read_manifest(std::string_view body, std::span<const std::string> targets);

}  // namespace vx::update
