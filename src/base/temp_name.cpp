/*
 * Makes names for work files in two ways. One is a counter-driven 64-bit value offset by a seed
 * drawn once per process and written as hex. The other is letters and digits drawn from a Mersenne
 * Twister that each thread seeds for itself.
 */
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
  // Digits are taken lowest nibble first, so the token is the 64-bit value in hex written
  // backwards, and it is always exactly 16 characters.
  for (int i = 0; i < 16; ++i, n >>= 4) token += hex[n & 0xF];
  return token;
}

std::string random_name_part(std::size_t n) {
  static constexpr char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                   std::random_device{}()};
  // sizeof counts the terminating NUL, so the last index is 61 and all 62 characters can be drawn.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(rng)];
  return out;
}

}  // namespace vx
