/*
 * Turns JSON values into typed values or into the error texts the page is shown. describe names a
 * found value, the invalid_* and missing_field helpers wrap that name in fixed message forms, and
 * the read_* functions check type and range before converting. float_text renders doubles in the
 * reader's plain decimal form, and append_escaped quotes strings with their control characters
 * escaped. parse runs check_text before the library parser, so malformed text gets the checker's
 * positioned message.
 */
#include "json/read.hpp"

#include <charconv>
#include <limits>

#include "json/scan.hpp"

namespace vx::json {

std::string float_text(double d) {
  // The shortest digits that read back as `d`, laid out without an exponent.
  char buf[64];
  // Scientific form gives the shortest round-trip digits with the point after the first one, which
  // the steps below move: 720.0 gives "7.2e+02" and 0.00125 gives "1.25e-03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // Infinities and NaN have no digits to lay out and are returned as to_chars wrote them.
  if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") return std::string(sci);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars takes no leading plus, so a '+' after the e is skipped; a '-' is read as part of
  // the exponent.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
  // digits = d1 d2 ... dn with the point after d1, times 10^exp.
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  // No digit before the point: 0.00125 has digits 125 and exp -3, so point is -2 and two zeros
  // follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

void append_hex_escape(std::string& out, unsigned c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u{";
  if (c >= 0x10) out += hex[c >> 4];
  out += hex[c & 0xf];
  out += '}';
}

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F are control characters too; in UTF-8 they are 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_hex_escape(out, next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Other C0 controls and DEL have no short escape; bytes from 0x80 up are copied, so other
        // UTF-8 sequences pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          append_hex_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string: {
      std::string s = "string ";
      append_escaped(s, v.get_ref<const std::string&>());
      return s;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: break;
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  std::string s = "invalid type: " + describe(found) + ", expected ";
  s.append(expected);
  return s;
}

std::string invalid_value(const Value& found, std::string_view expected) {
  std::string s = "invalid value: " + describe(found) + ", expected ";
  s.append(expected);
  return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s.append(expected);
  return s;
}

std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key).append("`");
  return s;
}

std::string array_form_text(std::string_view expecting, std::size_t fields) {
  std::string s(expecting);
  // ("struct Crop", 4) gives "struct Crop with 4 elements"; a count of 1 takes the singular.
  s += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return s;
}

Result<double> read_f64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return static_cast<double>(v.get<std::int64_t>());
    case Value::value_t::number_float: return v.get<double>();
    default: return fail(invalid_type(v, "f64"));
  }
}

namespace {

template <class U>
Result<U> read_unsigned(const Value& v, std::string_view what) {
  if (!v.is_number_integer()) return fail(invalid_type(v, what));
  // The parser holds "-0" as a signed zero, and values built in code are signed too: only the
  // sign of the value itself makes it out of range.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return fail(invalid_value(v, what));
  // The value is known not to be negative here; 300 read as u8 passes the sign test and fails this
  // one with "invalid value: integer `300`, expected u8".
  const auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<U>::max()) return fail(invalid_value(v, what));
  return static_cast<U>(n);
}

}  // namespace

Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint8_t> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }

Result<bool> read_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(invalid_type(v, "a boolean"));
}

Result<std::string> read_text(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(invalid_type(v, "a string"));
}

Result<std::vector<std::uint8_t>> Reader<std::vector<std::uint8_t>>::read(const Value& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // Fast path for unsigned values up to 255; anything else, such as a signed zero from "-0" or a
    // negative, goes through read_u8 for its verdict and message.
    if (e.is_number_unsigned()) {
      const auto n = e.get<std::uint64_t>();
      if (n <= 255) {
        out.push_back(static_cast<std::uint8_t>(n));
        continue;
      }
    }
    auto b = read_u8(e);
    if (!b) return fail(std::move(b.error()));
    out.push_back(*b);
  }
  return out;
}

Result<Value> parse(std::string_view text) {
  // Checked first: the library would take a NUL for the end of the text, and it says what is
  // wrong in its own words.
  if (auto fault = check_text(text)) return fail(std::move(*fault));
  // Without exceptions, a rejected text comes back as a discarded value; that happens only when
  // the library refuses what check_text accepted.
  Value v = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return fail("invalid JSON");
  return v;
}

}  // namespace vx::json
