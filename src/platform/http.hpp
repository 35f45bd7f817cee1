#pragma once
// An HTTPS client for downloads the program asks for itself (release manifests and packages).
// Servers are verified against the system's trust store, proxies come from the usual
// environment variables, and only https is spoken, redirects included.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string user_agent;
  // A body longer than this fails with HttpError::TooLarge (announced or received).
  std::size_t max_body_bytes = 0;
  // Test builds only: the one certificate authority trusted instead of the system's.
  std::optional<std::filesystem::path> trust_only_ca;
  // The whole request may take `time_limit`, plus the time its body takes at
  // `min_bytes_per_second` once the response announces its length (a body without one counts as
  // `max_body_bytes`); past that it fails with HttpError::TimedOut. Zero: no limit.
  std::chrono::milliseconds time_limit{0};
  std::size_t min_bytes_per_second = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpError {
  enum class Kind : unsigned char { Transfer, TooLarge, TimedOut };
  Kind kind = Kind::Transfer;
  std::string text;                  // what went wrong, for Transfer
  std::chrono::milliseconds limit{};  // the time limit that passed, for TimedOut
};

// The time `request` may take once its response has announced a body of `announced` bytes
// (none: no length announced); zero when it has no limit. Before the response's headers are in,
// the limit is the one for an empty body.
inline std::chrono::milliseconds http_time_limit(const HttpRequest& request,
                                                 std::optional<std::size_t> announced) {
  using std::chrono::milliseconds;
  if (request.time_limit <= milliseconds::zero()) return milliseconds::zero();
  if (request.min_bytes_per_second == 0) return request.time_limit;
  const std::size_t bytes = announced.value_or(request.max_body_bytes);
  // Whole milliseconds, rounded up, computed so that a 512 MiB body cannot overflow.
  const std::size_t rate = request.min_bytes_per_second;
  const auto body_ms = static_cast<milliseconds::rep>((bytes / rate) * 1000 +
                                                      ((bytes % rate) * 1000 + rate - 1) / rate);
  return request.time_limit + milliseconds(body_ms);
}

// A GET; any status is a response. Safe to call from several threads at once.
std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

}  // namespace vx::platform
