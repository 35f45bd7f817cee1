#include "json/scan.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"

namespace vx::json {

namespace {

// Bytes that run on inside a string: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plain_in_string = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks a text with the JSON reader's grammar. Each step leaves `p` just past what it checked;
// a step that fails says where the text went wrong in `bad` (`end` when it ended early).
struct Checker {
  const char* p;
  const char* end;
  std::vector<char> open;  // the containers around the current value
  const char* bad = nullptr;
  bool out_of_range = false;  // a number at `bad` too large for a double

  bool refuse(const char* at) {
    bad = at;
    return false;
  }
  // The byte at `p`, which does not fit; or the end of the text.
  bool refuse_here() { return refuse(p); }

  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }

  bool next_in(unsigned char lo, unsigned char hi) {
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c < lo || c > hi) return false;
    ++p;
    return true;
  }

  // The rest of a multi-byte sequence after its lead byte: well-formed UTF-8 only (no overlong
  // forms, no surrogates, nothing beyond U+10FFFF).
  bool utf8_tail(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return next_in(0x80, 0xBF);
    if (lead == 0xE0) return next_in(0xA0, 0xBF) && next_in(0x80, 0xBF);
    if (lead == 0xED) return next_in(0x80, 0x9F) && next_in(0x80, 0xBF);
    if (lead >= 0xE1 && lead <= 0xEF) return next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
    if (lead == 0xF0) return next_in(0x90, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
    if (lead >= 0xF1 && lead <= 0xF3)
      return next_in(0x80, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
    if (lead == 0xF4) return next_in(0x80, 0x8F) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
    return false;
  }

  bool hex4(unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      const int d = p == end ? -1 : hex_digit(*p);
      if (d < 0) return refuse_here();
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // After a backslash. A high surrogate must be followed by an escaped low one; a lone
  // surrogate is refused at its backslash.
  bool escape() {
    const char* const backslash = p - 1;
    if (p == end) return refuse_here();
    const char c = *p++;
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return refuse(backslash);
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        if (p == end || (end - p == 1 && *p == '\\')) return refuse(end);
        if (p[0] != '\\' || p[1] != 'u') return refuse(backslash);
        const char* const second = p;
        p += 2;
        unsigned low = 0;
        if (!hex4(low)) return false;
        return (low >= 0xDC00 && low <= 0xDFFF) || refuse(second);
      }
      default:
        return refuse(p - 1);
    }
  }

  // At the opening quote.
  bool string() {
    ++p;
    for (;;) {
      while (p < end && plain_in_string[static_cast<unsigned char>(*p)]) ++p;
      if (p == end) return refuse_here();
      const char* const at = p;
      const auto c = static_cast<unsigned char>(*p++);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20 || !utf8_tail(c)) {
        return refuse(at);
      }
    }
  }

  bool digits() {
    if (p == end || !is_digit(*p)) return refuse_here();
    while (p < end && is_digit(*p)) ++p;
    return true;
  }

  bool number() {
    const char* start = p;
    if (*p == '-') ++p;
    if (p == end) return refuse_here();
    if (*p == '0') ++p;
    else if (!digits()) return false;
    bool whole = true;
    if (p < end && *p == '.') {
      ++p;
      whole = false;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      whole = false;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    // The reader refuses a number too large for a double; an integer of up to 300 digits
    // never is.
    if (whole && p - start <= 301) return true;
    const std::string copy(start, p);
    if (std::isfinite(std::strtod(copy.c_str(), nullptr))) return true;
    out_of_range = true;
    return refuse(start);
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (p == end || *p != c) return refuse_here();
      ++p;
    }
    return true;
  }

  bool scalar() {
    switch (*p) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return (*p == '-' || is_digit(*p)) ? number() : refuse_here();
    }
  }

  // A key and its colon, ahead of a member's value.
  bool key() {
    ws();
    if (p == end || *p != '"') return refuse_here();
    if (!string()) return false;
    ws();
    if (p == end || *p != ':') return refuse_here();
    ++p;
    return true;
  }

  // One whole value. Containers are kept on `open` instead of the call stack, so no nesting
  // depth can exhaust it.
  bool value() {
    const std::size_t base = open.size();
    for (;;) {
      ws();
      if (p == end) return refuse_here();
      const char c = *p;
      if (c == '{' || c == '[') {
        ++p;
        ws();
        if (p < end && *p == (c == '{' ? '}' : ']')) {
          ++p;
        } else {
          open.push_back(c);
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value has ended: close the containers that end with it, or go on to the next element.
      for (;;) {
        if (open.size() == base) return true;
        ws();
        if (p == end) return refuse_here();
        if (*p == ',') {
          ++p;
          if (open.back() == '{') {
            if (!key()) return false;
            break;
          }
          // A number in an array (a byte list) is taken here, without the general steps.
          ws();
          if (p < end && (is_digit(*p) || *p == '-')) {
            if (!number()) return false;
            continue;
          }
          break;
        }
        if (*p != (open.back() == '{' ? '}' : ']')) return refuse_here();
        ++p;
        open.pop_back();
      }
    }
  }
};

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

unsigned hex4_at(std::string_view s) {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) unit = unit * 16 + static_cast<unsigned>(hex_digit(s[static_cast<std::size_t>(i)]));
  return unit;
}

// The text between the quotes of a checked string, unescaped. Runs without a backslash are
// copied whole.
std::string unescape(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (;;) {
    const std::size_t bs = inner.find('\\');
    out.append(inner.substr(0, bs));
    if (bs == std::string_view::npos) return out;
    inner.remove_prefix(bs + 1);
    const char c = inner.front();
    std::size_t used = 1;
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = hex4_at(inner.substr(1));
        used = 5;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const unsigned low = hex4_at(inner.substr(7));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          used = 11;
        }
        append_utf8(out, cp);
        break;
      }
      default: out += c; break;  // '"', '\\', '/'
    }
    inner.remove_prefix(used);
  }
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Where a refused text went wrong, as a person finds it in an editor: lines counted by line
// feeds, columns in characters (the text before the fault is well-formed UTF-8), both from 1.
std::string fault_text(std::string_view text, const Checker& k) {
  const char* const begin = text.data() + (text.starts_with(byte_order_mark) ? 3 : 0);
  const char* const at = k.bad ? k.bad : k.p;
  std::size_t line = 1, column = 1;
  for (const char* c = begin; c < at; ++c) {
    if (*c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  std::string what;
  std::size_t ill_formed = 0;
  const auto offset = static_cast<std::size_t>(at - text.data());
  if (at == k.end) what = "unexpected end of text";
  else if (k.out_of_range) what = "number out of range";
  else if (text::utf8_sequence(text, offset, ill_formed) == 0) what = "invalid UTF-8";
  else what = "syntax error";
  return what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> check_text(std::string_view text) {
  Checker k{text.data(), text.data() + text.size(), {}};
  if (text.starts_with(byte_order_mark)) k.p += byte_order_mark.size();
  if (k.value()) {
    k.ws();
    if (k.p == k.end) return std::nullopt;
    k.refuse_here();
  }
  return fault_text(text, k);
}

std::optional<Scanned> Scanned::scan(std::string text) {
  Scanned s;
  s.text_ = std::move(text);
  const char* const base = s.text_.data();
  Checker k{base, base + s.text_.size(), {}};
  if (s.text_.starts_with(byte_order_mark)) k.p += byte_order_mark.size();
  s.start_ = static_cast<std::size_t>(k.p - base);
  k.ws();
  if (k.p < k.end && *k.p == '{') {
    s.object_ = true;
    ++k.p;
    k.ws();
    if (k.p < k.end && *k.p == '}') {
      ++k.p;
    } else {
      for (;;) {
        k.ws();
        if (k.p == k.end || *k.p != '"') return std::nullopt;
        const char* key_begin = k.p;
        if (!k.string()) return std::nullopt;
        std::string key = unescape(std::string_view(key_begin + 1, k.p - 1));
        k.ws();
        if (k.p == k.end || *k.p != ':') return std::nullopt;
        ++k.p;
        k.ws();
        const char* value_begin = k.p;
        if (!k.value()) return std::nullopt;
        s.members_.push_back(Member{std::move(key), static_cast<std::size_t>(value_begin - base),
                                    static_cast<std::size_t>(k.p - base)});
        k.ws();
        if (k.p < k.end && *k.p == ',') {
          ++k.p;
          continue;
        }
        if (k.p < k.end && *k.p == '}') {
          ++k.p;
          break;
        }
        return std::nullopt;
      }
    }
  } else if (!k.value()) {
    return std::nullopt;
  }
  k.ws();
  if (k.p != k.end) return std::nullopt;
  return s;
}

std::optional<std::string_view> Scanned::member(std::string_view key) const {
  // The last occurrence wins, as in the reader's own object.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return std::string_view(text_).substr(it->begin, it->end - it->begin);
  return std::nullopt;
}

std::string_view Scanned::text() const { return std::string_view(text_).substr(start_); }

Result<std::string> TextReader<std::string>::read(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return read_text(Value::parse(text));
  return unescape(text.substr(1, text.size() - 2));
}

Result<std::vector<std::uint8_t>> TextReader<std::vector<std::uint8_t>>::read(
    std::string_view text) {
  if (text.size() < 2 || text.front() != '[') return read_value<std::vector<std::uint8_t>>(Value::parse(text));
  std::vector<std::uint8_t> out;
  // Every element takes at least two bytes of text with its comma: never a second allocation.
  out.reserve(text.size() / 2);
  Checker k{text.data() + 1, text.data() + text.size() - 1, {}};
  k.ws();
  while (k.p < k.end) {
    const char* element = k.p;
    if (is_digit(*k.p)) {
      unsigned v = static_cast<unsigned>(*k.p++ - '0');
      while (k.p < k.end && is_digit(*k.p) && v <= 255) v = v * 10 + static_cast<unsigned>(*k.p++ - '0');
      const bool whole = k.p == k.end || !(is_digit(*k.p) || *k.p == '.' || *k.p == 'e' || *k.p == 'E');
      if (v > 255 || !whole) k.p = element;
      else out.push_back(static_cast<std::uint8_t>(v));
    }
    if (k.p == element) {
      // Anything but a plain small integer is read as a value, for the reader's own verdict
      // and message on it ("-0" is still a byte).
      if (!k.value()) return fail("invalid JSON");
      auto b = read_u8(Value::parse(std::string_view(element, static_cast<std::size_t>(k.p - element))));
      if (!b) return fail(std::move(b.error()));
      out.push_back(*b);
    }
    k.ws();
    if (k.p < k.end) ++k.p;  // the comma
    k.ws();
  }
  return out;
}

}  // namespace vx::json
