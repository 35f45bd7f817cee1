#pragma once
// The origin pattern of a remote command grant: the part of the URL Pattern standard that a
// grant needs. The pattern is read as a constructor string with no base URL; each component
// is either a literal or the wildcard "*". The query and fragment are widened to "*" when the
// text leaves them out or empty, the path when it is absent, empty or "/"; scheme, host and
// port stay exactly as the text gives them (no port: the scheme's default port).
//
// Inputs are matched after the URL standard's canonical form of what they carry: scheme and
// host in lower case, a port equal to the scheme's default written as none. Anything the
// matcher does not understand (user info, a malformed port, no "//" authority, "null") does
// not match: the caller falls back to refusing.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::config {

class UrlPattern {
 public:
  // Errors: "invalid URL pattern `{text}`: {why}". Pattern syntax beyond literals and a whole
  // "*" component (named groups, regular expressions, modifiers) is refused, not guessed at.
  static Result<UrlPattern> compile(std::string_view text);

  // `url` is a page address or a bare origin ("https://studio.example" as the engine sets it).
  bool matches(std::string_view url) const;
  const std::string& source() const { return source_; }

 private:
  // Absent: "*", any value.
  using Component = std::optional<std::string>;
  std::string source_;
  Component protocol_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace vx::config
