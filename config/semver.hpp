#pragma once
// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD], strictly: no leading
// zeros in numbers or numeric pre-release identifiers, no empty identifiers.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after '-', empty when none
  std::string build;  // dot-separated identifiers after '+', empty when none

  // Precedence: numbers, then pre-release (a version with one ranks lower); build ignored.
  std::strong_ordering precedence(const SemVer& other) const;
  // The order releases are offered in: precedence, then build metadata (none ranks lowest,
  // then identifier by identifier), so 0.1.0+1 is newer than 0.1.0.
  std::strong_ordering release_order(const SemVer& other) const;
  std::string text() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Errors name the problem and the input: "unexpected end of input while parsing major version
// number", "invalid leading zero in minor version number", "unexpected character 'x' after
// patch version number", "empty identifier segment in pre-release identifier", ...
Result<SemVer> parse_semver(std::string_view text);

}  // namespace vx::config
