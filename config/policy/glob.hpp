#pragma once
// Glob patterns for window labels and local-file paths, compiled once and matched many times.
//   "*"   any run of characters within one path component (never "/")
//   "**"  any run of characters across components; it must stand as a whole component
//         ("a/**", "**/b", "a/**/b", "**"), and "a/**/b" also matches "a/b"
//   "?"   one character other than "/"
//   "[abc]", "[a-z]", "[!abc]" or "[^abc]"  one character of (or not of) the class, never "/"
//   "\x"  the character x itself
// Matching is byte-wise and case-sensitive.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vx::config {

class GlobPattern {
 public:
  // Errors: "invalid glob pattern `{p}`: {why}".
  static Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyChar, Star, GlobStar, DirGlobStar, Class };
    Kind kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // Class: inclusive byte ranges
  };
  bool in_class(const Token& t, char c) const;

  std::string source_;
  std::vector<Token> tokens_;
};

}  // namespace vx::config
