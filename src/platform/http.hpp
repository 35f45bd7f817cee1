#pragma once
// An HTTPS client for downloads the program asks for itself (release manifests and packages).
// Servers are verified against the system's trust store, proxies come from the usual
// environment variables, and only https is spoken, redirects included.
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
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpError {
  enum class Kind : unsigned char { Transfer, TooLarge };
  Kind kind = Kind::Transfer;
  std::string text;  // what went wrong, for Transfer
};

// A GET; any status is a response. Safe to call from several threads at once.
std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

}  // namespace vx::platform
