#include "json/write.hpp"

#include "base/text.hpp"

namespace vx::json {

std::string dump(const Out& v) {
  // nlohmann writes non-finite floats as null; `replace` turns invalid UTF-8 into U+FFFD.
  return v.dump(-1, ' ', false, Out::error_handler_t::replace);
}

std::string quote_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t bad = 1;
      const std::size_t n = text::utf8_sequence(s, i, bad);
      // Rare: ill-formed text takes the general writer, whose replacement it must match.
      if (!n) return dump(Out(std::string(s)));
      i += n;
      continue;
    }
    if (c != '"' && c != '\\' && c >= 0x20) {
      ++i;
      continue;
    }
    out.append(s, plain, i - plain);
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    plain = ++i;
  }
  out.append(s, plain);
  out.push_back('"');
  return out;
}

}  // namespace vx::json
