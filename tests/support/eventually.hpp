#pragma once
// Waiting for a condition that another thread or process brings about.
#include <chrono>
#include <thread>

namespace vx::test {

template <class F>
bool eventually(F&& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vx::test
