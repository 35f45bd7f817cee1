/*
 * Parses and orders semantic version strings. parse_semver reads the text left to right: number
 * reads the three numeric parts, and identifiers reads the pre-release and build parts. Each
 * helper advances the same string view, and a failure returns a message naming the part and the
 * offending character. precedence compares the numbers and then the pre-release identifiers,
 * ignoring build metadata. release_order breaks ties in precedence using build metadata, and text
 * writes the fields back.
 */
#include "config/semver.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace vx::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string quoted(char c) { return std::string("'") + c + "'"; }

// Reads the digit run at the front of s and consumes it only on success. A "0" followed by more
// digits fails, so "01" is refused while "0" and "10" pass. A run too large for 64 bits fails in
// from_chars.
Result<std::uint64_t> number(std::string_view& s, std::string_view what) {
  if (s.empty()) return fail("unexpected end of input while parsing " + std::string(what));
  if (!is_digit(s.front()))
    return fail("unexpected character " + quoted(s.front()) + " while parsing " +
                std::string(what));
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  if (n > 1 && s.front() == '0') return fail("invalid leading zero in " + std::string(what));
  std::uint64_t value = 0;
  const auto r = std::from_chars(s.data(), s.data() + n, value);
  if (r.ec != std::errc()) return fail("value of " + std::string(what) + " does not fit in 64 bits");
  s.remove_prefix(n);
  return value;
}

// Dot-separated identifiers up to `stop` (or the end); numeric pre-release identifiers may not
// have leading zeros, build identifiers may.
Result<std::string> identifiers(std::string_view& s, char stop, bool pre) {
  const std::string what = pre ? "pre-release identifier" : "build metadata";
  // Takes everything up to stop, or the whole rest when stop is "\0", and then checks each
  // dot-separated segment. "rc.1" passes, while "rc..1", a leading or trailing dot, or nothing at
  // all after "-" gives an empty segment and fails.
  std::size_t end = 0;
  while (end < s.size() && s[end] != stop) ++end;
  const std::string_view all = s.substr(0, end);
  std::size_t start = 0;
  for (;;) {
    const auto dot = all.find('.', start);
    const std::string_view seg =
        all.substr(start, dot == std::string_view::npos ? all.npos : dot - start);
    if (seg.empty()) return fail("empty identifier segment in " + what);
    bool numeric = true;
    for (char c : seg) {
      if (!is_ident_char(c))
        return fail("unexpected character " + quoted(c) + " while parsing " + what);
      numeric = numeric && is_digit(c);
    }
    // Only all-digit pre-release segments are checked: "01" fails, "0a" passes.
    if (pre && numeric && seg.size() > 1 && seg.front() == '0')
      return fail("invalid leading zero in " + what);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  s.remove_prefix(end);
  return std::string(all);
}

// Always yields at least one element; the callers here only pass non-empty strings.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// Numeric identifiers sort below alphanumeric ones. Two numeric ones compare by value after
// stripping leading zeros: first the digit count, then byte order, so values of any length compare
// without overflow. Equal values are then ordered by spelling length, giving "7" < "007".
// Non-numeric identifiers compare bytewise, so "Beta" < "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Build identifiers may carry leading zeros: compare the numbers, then the spellings.
    const auto digits = [](std::string_view s) {
      const auto first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view da = digits(a), db = digits(b);
    if (da.size() != db.size()) return da.size() <=> db.size();
    if (auto c = da.compare(db) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view s = text;
  SemVer v;
  // Reads one number and, when then is given, requires that separator and consumes it. Returns the
  // error text, or nothing on success.
  auto part = [&](std::uint64_t& out, std::string_view what,
                  std::optional<char> then) -> std::optional<std::string> {
    auto n = number(s, what);
    if (!n) return n.error();
    out = *n;
    if (then) {
      if (s.empty()) return "unexpected end of input while parsing " + std::string(what);
      if (s.front() != *then)
        return "unexpected character " + quoted(s.front()) + " after " + std::string(what);
      s.remove_prefix(1);
    }
    return std::nullopt;
  };
  if (auto e = part(v.major, "major version number", '.')) return fail(std::move(*e));
  if (auto e = part(v.minor, "minor version number", '.')) return fail(std::move(*e));
  if (auto e = part(v.patch, "patch version number", std::nullopt)) return fail(std::move(*e));
  // "-" starts the pre-release, which runs to "+": "1.2.3-rc.1+b5" gives pre "rc.1" and build
  // "b5".
  if (!s.empty() && s.front() == '-') {
    s.remove_prefix(1);
    auto pre = identifiers(s, '+', true);
    if (!pre) return fail(std::move(pre.error()));
    v.pre = std::move(*pre);
  }
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    auto build = identifiers(s, '\0', false);
    if (!build) return fail(std::move(build.error()));
    v.build = std::move(*build);
  }
  // Any leftover text is refused, e.g. "1.2.3x". A second "+" has already failed inside
  // identifiers.
  if (!s.empty())
    return fail("unexpected character " + quoted(s.front()) + " after patch version number");
  return v;
}

std::strong_ordering SemVer::precedence(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A version without a pre-release ranks above one with a pre-release: "1.0.0" > "1.0.0-rc".
  if (pre.empty() || o.pre.empty()) {
    if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto a = split(pre), b = split(o.pre);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When one list is a prefix of the other, the longer list ranks higher: "rc" < "rc.1".
  return a.size() <=> b.size();
}

std::strong_ordering SemVer::release_order(const SemVer& o) const {
  if (auto c = precedence(o); c != 0) return c;
  // A version without build metadata orders first, because false < true: "1.0.0" < "1.0.0+x".
  if (build.empty() || o.build.empty()) return !build.empty() <=> !o.build.empty();
  const auto a = split(build), b = split(o.build);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string SemVer::text() const {
  std::string out;
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars always has room here.
  char buf[24];
  for (auto n : {major, minor, patch}) {
    if (!out.empty()) out.push_back('.');
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
  }
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace vx::config
