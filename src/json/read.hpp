#pragma once
// Reading JSON values into typed values with the reader messages the page sees:
//   "invalid type: {found}, expected {what}"    "invalid value: {found}, expected {what}"
//   "invalid length {n}, expected {what}"       "missing field `{key}`"
// Input is always plain nlohmann::json: object keys are held in ascending byte order and a
// repeated key keeps its last value, which is the reading order records rely on.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace vx::json {

using Value = nlohmann::json;

// The found value as the messages name it: "null", "boolean `true`", "integer `720`",
// "floating point `720.0`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
// Shortest decimal that reads back as the same double, without exponent; a whole number
// keeps ".0" (the JSON reader's own float form).
std::string float_text(double d);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);

Result<double> read_f64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint8_t> read_u8(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::string> read_text(const Value& v);

// ---- Declarative records -------------------------------------------------------------------

// Whether a field may be left out. "Optional" (accepts null) is the field's type,
// std::optional<T>; leaving it out is a separate matter:
enum class Absent : std::uint8_t {
  Required,      // must be present in both forms
  Default,       // takes the record's default in both forms
  MapOnly,       // optional field without a default: may be missing from an object, not an array
};

template <class R>
struct Field {
  std::string_view key;
  Absent absent;
  // Reads the value into its member of the record; the error text on failure.
  std::optional<std::string> (*read)(const Value&, R&);
};

template <class R>
struct Record {
  std::string_view expecting;  // "struct Crop"
  std::span<const Field<R>> fields;
};

template <class T>
struct Reader;  // Reader<T>::read(const Value&) -> Result<T>

template <class T>
Result<T> read_value(const Value& v) {
  return Reader<T>::read(v);
}

template <>
struct Reader<double> {
  static Result<double> read(const Value& v) { return read_f64(v); }
};
template <>
struct Reader<std::uint32_t> {
  static Result<std::uint32_t> read(const Value& v) { return read_u32(v); }
};
template <>
struct Reader<std::uint8_t> {
  static Result<std::uint8_t> read(const Value& v) { return read_u8(v); }
};
template <>
struct Reader<bool> {
  static Result<bool> read(const Value& v) { return read_bool(v); }
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Value& v) { return read_text(v); }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto x = read_value<T>(v);
    if (!x) return fail(std::move(x.error()));
    return std::optional<T>{std::move(*x)};
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto x = read_value<T>(e);
      if (!x) return fail(std::move(x.error()));
      out.push_back(std::move(*x));
    }
    return out;
  }
};

// Bytes come as arrays of small integers; read them without a Result per element.
template <>
struct Reader<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(const Value& v);
};

// A record type R opts in by declaring `static const Record<R>& record();`.
template <class R>
concept IsRecord = requires { { R::record() } -> std::same_as<const Record<R>&>; };

std::string array_form_text(std::string_view expecting, std::size_t fields);

template <class R>
Result<R> read_record(const Value& v, const Record<R>& rec) {
  R out{};
  if (v.is_object()) {
    std::vector<bool> seen(rec.fields.size(), false);
    // Entries come in ascending byte order of their keys; unknown keys are never looked at.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < rec.fields.size(); ++i) {
        if (rec.fields[i].key != key) continue;
        if (auto err = rec.fields[i].read(it.value(), out)) return fail(std::move(*err));
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < rec.fields.size(); ++i)
      if (!seen[i] && rec.fields[i].absent == Absent::Required)
        return fail(missing_field(rec.fields[i].key));
    return out;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (i < n) {
        if (auto err = rec.fields[i].read(v[i], out)) return fail(std::move(*err));
      } else if (rec.fields[i].absent != Absent::Default) {
        return fail(invalid_length(i, array_form_text(rec.expecting, rec.fields.size())));
      }
    }
    if (n > rec.fields.size()) return fail(invalid_length(n, "fewer elements in array"));
    return out;
  }
  return fail(invalid_type(v, rec.expecting));
}

template <IsRecord R>
struct Reader<R> {
  static Result<R> read(const Value& v) { return read_record(v, R::record()); }
};

// Field reader for a data member, for use in record tables:
//   Field<Crop>{"l", Absent::Required, member<&Crop::l>}
template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using record = C;
  using type = T;
};

template <auto M>
std::optional<std::string> member(const Value& v, typename member_traits<decltype(M)>::record& r) {
  auto x = read_value<typename member_traits<decltype(M)>::type>(v);
  if (!x) return std::move(x.error());
  r.*M = std::move(*x);
  return std::nullopt;
}

// Parses JSON text the way the bridge does (last duplicate wins, keys sorted); otherwise the
// texts of check_text (json/scan.hpp), "syntax error at line {L}, column {C}" and its kin.
Result<Value> parse(std::string_view text);

}  // namespace vx::json
