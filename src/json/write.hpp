#pragma once
// Writing results: keys in declaration order, non-finite floats and absent values as null,
// invalid UTF-8 replaced, so that a reply can never fail to serialise.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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

}  // namespace vx::json
