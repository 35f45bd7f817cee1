#include "config/policy/glob.hpp"

namespace vx::config {
namespace {

std::string glob_error(std::string_view pattern, std::string_view why) {
  std::string s = "invalid glob pattern `";
  s.append(pattern).append("`: ").append(why);
  return s;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view p) {
  using Kind = Token::Kind;
  GlobPattern g;
  g.source_ = std::string(p);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    Token t;
    if (c == '*') {
      if (i + 1 < p.size() && p[i + 1] == '*') {
        const bool starts_component = i == 0 || p[i - 1] == '/';
        const std::size_t after = i + 2;
        if (!starts_component || (after < p.size() && p[after] != '/'))
          return fail(glob_error(p, "`**` must form a whole path component"));
        if (after < p.size()) {  // "**/": nothing, or any run of components with their "/"
          t.kind = Kind::DirGlobStar;
          i = after + 1;
        } else {
          t.kind = Kind::GlobStar;
          i = after;
        }
      } else {
        t.kind = Kind::Star;
        ++i;
      }
    } else if (c == '?') {
      t.kind = Kind::AnyChar;
      ++i;
    } else if (c == '[') {
      t.kind = Kind::Class;
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        t.negated = true;
        ++j;
      }
      // One class member at p[k], "\\x" standing for x; k is left on its last byte.
      auto member = [&](std::size_t& k) {
        if (p[k] == '\\' && k + 1 < p.size()) ++k;
        return p[k];
      };
      bool first = true;  // a "]" right after the opening bracket is a member
      bool closed = false;
      for (; j < p.size(); ++j) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        const char lo = member(j);
        char hi = lo;
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          j += 2;
          hi = member(j);
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo))
            return fail(glob_error(p, "a character range runs backwards"));
        }
        t.ranges.emplace_back(lo, hi);
        first = false;
      }
      if (!closed) return fail(glob_error(p, "unclosed character class"));
      i = j + 1;
    } else if (c == '\\') {
      if (i + 1 == p.size()) return fail(glob_error(p, "dangling escape"));
      t.literal = p[i + 1];
      i += 2;
    } else {
      t.literal = c;
      ++i;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

bool GlobPattern::in_class(const Token& t, char c) const {
  const auto u = static_cast<unsigned char>(c);
  bool hit = false;
  for (const auto& [lo, hi] : t.ranges)
    if (static_cast<unsigned char>(lo) <= u && u <= static_cast<unsigned char>(hi)) hit = true;
  return hit != t.negated;
}

// Dynamic programming over (token, position), one row at a time from the last token back:
// time tokens x text, no backtracking blow-up whatever the pattern.
bool GlobPattern::matches(std::string_view s) const {
  using Kind = Token::Kind;
  const std::size_t m = s.size();
  std::vector<char> next(m + 1, 0), row(m + 1, 0);
  next[m] = 1;  // no tokens left: only the end of the text matches
  for (std::size_t ti = tokens_.size(); ti-- > 0;) {
    const Token& t = tokens_[ti];
    bool slash_ahead = false;  // DirGlobStar: some k > j with s[k-1] == '/' and next[k]
    for (std::size_t j = m + 1; j-- > 0;) {
      const bool more = j < m;
      bool ok = false;
      switch (t.kind) {
        case Kind::Literal:
          ok = more && s[j] == t.literal && next[j + 1];
          break;
        case Kind::AnyChar:
          ok = more && s[j] != '/' && next[j + 1];
          break;
        case Kind::Class:
          ok = more && s[j] != '/' && in_class(t, s[j]) && next[j + 1];
          break;
        case Kind::Star:
          ok = next[j] || (more && s[j] != '/' && row[j + 1]);
          break;
        case Kind::GlobStar:
          ok = next[j] || (more && row[j + 1]);
          break;
        case Kind::DirGlobStar:
          if (more && s[j] == '/' && next[j + 1]) slash_ahead = true;
          ok = next[j] || slash_ahead;
          break;
      }
      row[j] = ok ? 1 : 0;
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

}  // namespace vx::config
