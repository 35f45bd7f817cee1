#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace vx {
namespace {

TEST(Runtime, GrowsBeyondTheCoreThreadsWhenTasksBlock) {
  Runtime rt(2, 64);
  constexpr int kTasks = 32;
  std::latch all_running(kTasks);
  std::latch release(1);
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(rt.spawn([&] {
      all_running.count_down();
      release.wait();
    }));
  // Every blocking task got a thread of its own; with a fixed pool of two this would hang.
  all_running.wait();
  EXPECT_GE(rt.thread_count(), static_cast<std::size_t>(kTasks));
  release.count_down();
}

TEST(Runtime, RefusesTasksAfterShutdown) {
  Runtime rt(1, 4);
  std::atomic<int> ran{0};
  ASSERT_TRUE(rt.spawn([&] { ++ran; }));
  rt.shutdown();
  EXPECT_FALSE(rt.spawn([&] { ++ran; }));
  EXPECT_LE(ran.load(), 1);
}

}  // namespace
}  // namespace vx
