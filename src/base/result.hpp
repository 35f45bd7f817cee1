#pragma once
// Every fallible operation returns its value or the error text the page will see.
#include <expected>
#include <string>
#include <utility>

namespace vx {

template <class T>
using Result = std::expected<T, std::string>;

using Unexpected = std::unexpected<std::string>;

inline Unexpected fail(std::string text) { return Unexpected(std::move(text)); }

// The reply of a body that has nothing to return: serialised as JSON null.
struct Null {
  friend bool operator==(Null, Null) = default;
};

// "{phrase}: {cause}", the form of every failed step.
inline std::string step_error(std::string_view phrase, std::string_view cause) {
  std::string s;
  s.reserve(phrase.size() + 2 + cause.size());
  s.append(phrase).append(": ").append(cause);
  return s;
}

}  // namespace vx
