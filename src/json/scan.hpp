#pragma once
// A JSON text checked whole in one pass, with the members of its top-level object located but
// not parsed: a call's arguments are read straight from their text into the bound types, so a
// large argument (a document's text, a recording's bytes) never becomes a DOM.
//
// The check accepts exactly the texts the JSON reader accepts (an optional UTF-8 byte-order
// mark, RFC 8259 values, no nesting limit), but for a NUL byte after the value, which the
// reader takes for the end of the text and the check refuses like any other byte there. A
// member repeated in the text counts with its last occurrence, as the reader's own object does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/read.hpp"

namespace vx::json {

// Nothing when `text` is one JSON value as the reader accepts it; otherwise what is wrong and
// where, the line and the column (in characters) counted from 1:
//   "syntax error at line {L}, column {C}"        a byte that cannot continue the text
//   "unexpected end of text at line {L}, column {C}"
//   "invalid UTF-8 at line {L}, column {C}"        a byte that begins no well-formed character
//   "number out of range at line {L}, column {C}"  too large for a double
// A NUL ends nothing: anywhere it is a byte that does not fit.
std::optional<std::string> check_text(std::string_view text);

class Scanned {
 public:
  // Absent when `text` is not one JSON value.
  static std::optional<Scanned> scan(std::string text);

  bool is_object() const { return object_; }
  // The text of member `key`'s value (the key compared after unescaping), or absent when the
  // value is no object or has no such member.
  std::optional<std::string_view> member(std::string_view key) const;
  // The whole text, without a byte-order mark.
  std::string_view text() const;

 private:
  struct Member {
    std::string key;
    std::size_t begin, end;  // the value's text within text_
  };
  std::string text_;
  std::size_t start_ = 0;
  bool object_ = false;
  std::vector<Member> members_;
};

// Reads one checked value's text (a member of a Scanned) into T, with the same result and the
// same reader message as read_value<T> on its parsed value. A text string is unescaped once
// into its result; a byte list is read element by element into its vector; everything else is
// parsed and read as a value.
template <class T>
struct TextReader {
  static Result<T> read(std::string_view text) { return read_value<T>(Value::parse(text)); }
};

template <>
struct TextReader<std::string> {
  static Result<std::string> read(std::string_view text);
};

template <>
struct TextReader<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(std::string_view text);
};

template <class T>
Result<T> read_value_text(std::string_view text) {
  return TextReader<T>::read(text);
}

}  // namespace vx::json
