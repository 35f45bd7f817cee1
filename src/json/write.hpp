#pragma once
// Writing results: keys in declaration order, non-finite floats and absent values as null,
// invalid UTF-8 replaced, so that a reply can never fail to serialise.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vx::json {

using Out = nlohmann::ordered_json;

// Record types provide `void to_json(Out&, const T&)` found by argument-dependent lookup.
template <class T>
Out to_out(const T& v);

inline Out to_out(const Null&) { return Out(nullptr); }

template <class T>
Out to_out(const std::optional<T>& v) {
  return v ? to_out(*v) : Out(nullptr);
}

template <class T>
Out to_out(const std::vector<T>& v) {
  Out a = Out::array();
  for (const auto& e : v) a.push_back(to_out(e));
  return a;
}

inline Out to_out(const std::vector<bool>& v) {
  Out a = Out::array();
  for (bool b : v) a.push_back(b);
  return a;
}

template <class T>
Out to_out(const T& v) {
  return Out(v);
}

// The JSON text of a value; never throws.
std::string dump(const Out& v);

// The JSON text of one string, exactly as `dump` writes it, in one pass over the bytes with no
// intermediate value: a large answer (a whole document) is escaped straight into its reply.
std::string quote_string(std::string_view s);

// The reply text of a command's result: strings escaped directly, everything else through `dump`.
template <class T>
std::string reply_text(const T& v) {
  return dump(to_out(v));
}
inline std::string reply_text(const std::string& s) { return quote_string(s); }
inline std::string reply_text(const std::optional<std::string>& s) {
  return s ? quote_string(*s) : std::string("null");
}

}  // namespace vx::json
