#include "base/temp_name.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

namespace vx {

std::string unique_token() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed =
      (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // An odd multiplier walks all 2^64 values before one repeats.
  std::uint64_t n = seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 16; ++i, n >>= 4) token += hex[n & 0xF];
  return token;
}

}  // namespace vx
