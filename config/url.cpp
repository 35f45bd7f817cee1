/*
 * Turns absolute URL text into a Url following the URL standard's rules and writes it back out.
 * parse_url trims the input, takes the scheme, cuts fragment and query off the end, then splits
 * the rest into userinfo, host, port and path. Hosts go to parse_host, which picks IPv6, opaque,
 * IPv4 or domain handling, and paths go to parse_path, which resolves dot segments; encode_into
 * percent-encodes each part with that part's own set. href, origin and same_origin rebuild or
 * compare text from the parsed parts.
 */
#include "config/url.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/text.hpp"

namespace vx::config {
namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using text::hex_value;
constexpr char lower(char c) { return text::ascii_lower(c); }

// For these schemes a backslash also acts as '/', and the host is percent-decoded and parsed as a
// domain or address rather than kept opaque.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Percent-encode sets of the URL standard, by the byte.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// All sets contain controls, DEL and bytes above 0x7e; Path adds ?, `, { and } to Query, and
// Userinfo extends Path further.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7e) return true;  // C0 controls, DEL and every non-ASCII byte
  if (set == Set::C0) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (set) {
    case Set::Fragment: return fragment;
    case Set::Query: return query;
    case Set::SpecialQuery: return query || c == '\'';
    case Set::Path: return query || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return query || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
             c == '|';
    case Set::C0: break;
  }
  return false;
}

// Writes '%' and two upper-case hex digits for each byte in the set: a space in a query gives
// "%20", and byte 0xC3 gives "%C3" (0xC3 >> 4 is 12, 'C'; 0xC3 & 0xf is 3).
void encode_into(std::string& out, std::string_view in, Set set) {
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(hex_digits[c >> 4]);
      out.push_back(hex_digits[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
}


// ---- Hosts ----------------------------------------------------------------------------------

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A '%' left over after percent-decoding fails here, along with every control and DEL.
bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u < 0x20 || u == 0x7f || c == '%';
}

// Parses the text inside the brackets into eight 16-bit pieces; `compress` holds the piece index
// where "::" stood, and the pieces written after it are shifted to the end later. For "1::2", 1
// goes to piece 0, the second colon sets compress to 2, 2 goes to piece 2, and the shift moves it
// to piece 7.
Result<std::string> parse_ipv6(std::string_view in) {
  const std::string error = "invalid IPv6 address";
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const std::size_t n = in.size();
  // A leading colon must begin "::"; piece 0 stays zero and compression starts at piece 1.
  if (i < n && in[i] == ':') {
    if (i + 1 >= n || in[i + 1] != ':') return fail(error);
    i += 2;
    compress = ++piece;
  }
  while (i < n) {
    if (piece == 8) return fail(error);
    if (in[i] == ':') {
      if (compress) return fail(error);
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth is left unread and fails below because it is
    // neither '.' nor ':'.
    while (length < 4 && i < n && is_hex(in[i])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
      ++i;
      ++length;
    }
    if (i < n && in[i] == '.') {
      // The last 32 bits written as dotted IPv4.
      if (length == 0) return fail(error);
      // The digits just read were the first IPv4 number, so i steps back over them; the 32 bits
      // need two free pieces, hence piece must be at most 6.
      i -= length;
      if (piece > 6) return fail(error);
      int numbers_seen = 0;
      while (i < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4) ++i;
          else return fail(error);
        }
        if (i >= n || !is_digit(in[i])) return fail(error);
        while (i < n && is_digit(in[i])) {
          const int number = in[i] - '0';
          // A number that starts with 0 may not continue, so "01" fails.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return fail(error);
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail(error);
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(error);
      break;
    }
    if (i < n && in[i] == ':') {
      ++i;
      if (i >= n) return fail(error);
    } else if (i < n) {
      return fail(error);
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  // Without "::" exactly eight pieces are needed; with it, the pieces after the compression point
  // move to the end, last first, leaving zeros between.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(error);
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 0;
  // The strict > keeps the earliest of equal runs, so 1:0:0:2:0:0:3:4 is written [1::2:0:0:3:4].
  for (std::size_t s = 0; s < 8;) {
    if (pieces[s] != 0) { ++s; continue; }
    std::size_t e = s;
    while (e < 8 && pieces[e] == 0) ++e;
    if (e - s > best_len && e - s >= 2) { best_start = s; best_len = e - s; }
    s = e;
  }
  std::string out = "[";
  for (std::size_t p = 0; p < 8; ++p) {
    if (p == best_start) {
      // The piece before has already written its ':', so one more makes "::"; best_start 8 means
      // there is no run, and it never matches.
      out += p == 0 ? "::" : ":";
      p += best_len - 1;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, pieces[p], 16);
    out.append(buf, r.ptr);
    if (p != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// "0x" or "0X" selects hex and any other leading 0 selects octal; "0x" alone is 0. For example,
// "0x7f" is 127, "010" is 8, and "08" fails.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (base == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < base) d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xffffffffull * 256) return std::nullopt;  // too large for any position
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Ignores one trailing empty label, then checks whether the last label is all digits, or "0x" plus
// hex digits (possibly none): "1.2.3.4." and "foo.0x" give true, "example.com" gives false.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

// Each part but the last must be at most 255; the last part fills the remaining bytes and must be
// below 2 to the power 8 × (5 − parts). "127.1" gives 127 and 1 with limit 2^24, so the address is
// 127 << 24 plus 1, written 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view host) {
  const std::string error = "invalid IPv4 address";
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(error);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail(error);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(error);
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(error);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char buf[4];
    auto r = std::to_chars(buf, buf + sizeof buf, (address >> shift) & 0xff);
    out.append(buf, r.ptr);
    if (shift) out.push_back('.');
  }
  return out;
}

// A bracketed host is IPv6; a non-special host is kept opaque after a forbidden-character check; a
// special host is percent-decoded, lowercased and checked, then read as IPv4 when its last label
// is a number.
Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    // An opaque host: kept as written, controls and non-ASCII percent-encoded.
    for (char c : in)
      if (forbidden_host_char(c)) return fail("invalid domain character");
    std::string out;
    encode_into(out, in, Set::C0);
    return out;
  }
  const std::string decoded = text::percent_decode(in);
  std::string domain;
  domain.reserve(decoded.size());
  for (char c : decoded) {
    // No international-name processing is done, so any non-ASCII byte, raw or percent-encoded,
    // fails.
    if (static_cast<unsigned char>(c) >= 0x80) return fail("invalid international domain name");
    domain.push_back(lower(c));
  }
  if (domain.empty()) return fail("empty host");
  for (char c : domain)
    if (forbidden_domain_char(c)) return fail("invalid domain character");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- Paths ----------------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Only lengths 4 and 6 can be encoded forms, so only those are lowercased and compared.
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 || s.size() == 6) {
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
  }
  return false;
}

// Splits on '/' (and also '\' when special), drops "." and lets ".." remove the previous segment,
// never going past the root; a dot segment at the end keeps a trailing slash. "/a/b/../c" gives
// "/a/c", "/a/.." gives "/", and "/a/b/." gives "/a/b/".
std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  if (!in.empty() && (in[0] == '/' || (special && in[0] == '\\'))) start = 1;
  else if (in.empty()) return special ? "/" : "";
  for (;;) {
    std::size_t end = start;
    while (end < in.size() && in[end] != '/' && !(special && in[end] == '\\')) ++end;
    const std::string_view seg = in.substr(start, end - start);
    const bool last = end >= in.size();
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, seg, Set::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out.append("/").append(s);
  if (out.empty()) out = "/";
  return out;
}

std::string_view trim_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Every tab, LF and CR inside the text is removed as well, so a line break typed inside "http" is
// simply dropped.
Result<Url> parse_url(std::string_view text) {
  std::string input;
  for (char c : trim_controls(text))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  std::string_view s = input;

  Url url;
  const auto colon = s.find(':');
  // Text without ':', or with any other character in the scheme, fails with the relative-URL
  // error.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0]))
    return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
      return fail("relative URL without a base");
    url.scheme.push_back(lower(c));
  }
  s.remove_prefix(colon + 1);
  const bool special = is_special(url.scheme);

  // Fragment and query come off the end first; neither can hold the other's delimiter first.
  if (const auto hash = s.find('#'); hash != std::string_view::npos) {
    url.fragment.emplace();
    encode_into(*url.fragment, s.substr(hash + 1), Set::Fragment);
    s = s.substr(0, hash);
  }
  if (const auto q = s.find('?'); q != std::string_view::npos) {
    url.query.emplace();
    encode_into(*url.query, s.substr(q + 1), special ? Set::SpecialQuery : Set::Query);
    s = s.substr(0, q);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // Special non-file schemes take an authority after any number of slashes, even none, so
  // "http:example.com" has host example.com. Other schemes need a leading "//".
  if (special && url.scheme != "file") {
    while (!s.empty() && is_slash(s.front())) s.remove_prefix(1);
    url.authority = true;
  } else if (s.size() >= 2 && is_slash(s[0]) && is_slash(s[1])) {
    s.remove_prefix(2);
    url.authority = true;
  } else if (url.scheme == "file") {
    url.authority = true;
    url.path = parse_path(s, true);
    return url;
  }

  if (!url.authority) {
    if (!s.empty() && s.front() == '/') {
      url.path = parse_path(s, false);
    } else {
      encode_into(url.path, s, Set::C0);  // an opaque path
    }
    return url;
  }

  std::size_t end = 0;
  while (end < s.size() && !is_slash(s[end])) ++end;
  std::string_view authority = s.substr(0, end);
  const std::string_view path = s.substr(end);

  // The last '@' ends the userinfo, so an '@' in a password stays in it as %40; the first ':'
  // splits the username from the password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const auto sep = info.find(':');
    encode_into(url.username, info.substr(0, sep), Set::Userinfo);
    if (sep != std::string_view::npos) encode_into(url.password, info.substr(sep + 1), Set::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("empty host");
  }

  // The port follows the last ':' that is outside an IPv6 literal.
  std::string_view host_text = authority;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    const std::string_view port_text = authority.substr(port_colon + 1);
    if (!port_text.empty()) {
      if (port_text.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("invalid port number");
      std::uint32_t port = 0;
      for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fail("invalid port number");
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  if (host_text.empty()) {
    if (special && url.scheme != "file") return fail("empty host");
    // File and non-special schemes may have an empty host, but not together with a port or
    // credentials.
    if (url.port || !url.username.empty() || !url.password.empty()) return fail("empty host");
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return fail(std::move(host.error()));
    url.host = std::move(*host);
    if (url.scheme == "file" && url.host == "localhost") url.host.clear();
  }
  url.path = parse_path(path, special);
  if (!special && path.empty()) url.path.clear();
  return url;
}

// Credentials are written only when one of them is set, and the port only when it is stored, so a
// default port never appears.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) {
      char buf[8];
      auto r = std::to_chars(buf, buf + sizeof buf, *port);
      out.push_back(':');
      out.append(buf, r.ptr);
    }
  } else if (path.starts_with("//")) {
    // Without a host, a path whose first segment is empty would read back as "//host/...":
    // "/." keeps it a path.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "file" || !authority || host.empty()) return "null";
  std::string out = scheme + "://" + host;
  if (port) {
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, *port);
    out.push_back(':');
    out.append(buf, r.ptr);
  }
  return out;
}

bool same_origin(std::string_view text, std::string_view origin) {
  auto bare = [](std::string_view t) -> std::optional<std::string> {
    const auto sep = t.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    if (t.substr(sep + 3).find_first_of("/\\?#@") != std::string_view::npos) return std::nullopt;
    auto url = parse_url(t);
    if (!url) return std::nullopt;
    const std::string o = url->origin();
    if (o == "null") return std::nullopt;
    return o;
  };
  const auto a = bare(text);
  const auto b = bare(origin);
  return a && b && *a == *b;
}

}  // namespace vx::config
