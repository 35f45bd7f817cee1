#include "lib/runtime.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command.hpp"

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

// A reply channel that records how it was answered, as a dropped call's channel answers.
struct Answered {
  std::atomic<int> count{0};
  std::string text;
  Reply channel() {
    return Reply([this](bool, std::string body) {
      text = std::move(body);
      ++count;
    });
  }
};

// Caps the address space just above what the process uses, so no new thread stack fits.
class NoRoomForThreads {
 public:
  NoRoomForThreads() {
    getrlimit(RLIMIT_AS, &old_);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit tight{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                           (rlim_t{2} << 20),
                       old_.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
  }
  ~NoRoomForThreads() { setrlimit(RLIMIT_AS, &old_); }

 private:
  rlimit old_{};
};

// The runtime's own threads only: a thread that cannot start must not count, and a call it
// cannot place must still be answered.
bool thread_failures_keep_the_runtime_whole() {
  ::alarm(60);
  bool ok = true;
  Runtime rt(1, 8);
  std::latch busy(1), release(1), later_ran(1);
  ok &= rt.spawn([&] {
    busy.count_down();
    release.wait();
  });
  busy.wait();
  Answered refused;
  {
    NoRoomForThreads cap;
    // The one thread is busy and no second one can start: the task waits for it.
    ok &= rt.spawn([&] { later_ran.count_down(); });
    ok &= rt.thread_count() == 1;
    release.count_down();
    later_ran.wait();
  }
  Runtime empty(1, 8);
  {
    NoRoomForThreads cap;
    // No thread at all: refused, and the dropped call answers for itself at once.
    ok &= !empty.spawn([r = refused.channel()] {});
    ok &= empty.thread_count() == 0;
  }
  ok &= refused.count == 1 && refused.text == "command ended without a reply";
  // With room again both runtimes go on working.
  std::latch again(2);
  ok &= rt.spawn([&] { again.count_down(); });
  ok &= empty.spawn([&] { again.count_down(); });
  again.wait();
  return ok;
}

bool shutdown_answers_outside_its_lock() {
  ::alarm(60);  // a reply that waited on the runtime's own lock would hang here
  bool ok = true;
  Runtime rt(1, 0);
  std::latch busy(1), release(1);
  ok &= rt.spawn([&] {
    busy.count_down();
    release.wait();
  });
  busy.wait();
  std::atomic<std::size_t> seen{0};
  std::atomic<bool> respawned{true};
  // Queued behind the busy thread; its reply asks the runtime while it is being answered.
  Reply asks([&](bool, std::string) {
    seen = rt.thread_count();
    respawned = rt.spawn([] {});
  });
  ok &= rt.spawn([r = std::move(asks)] {});
  rt.shutdown(0);
  ok &= seen == 1 && !respawned;
  release.count_down();
  return ok;
}

TEST(TaskLane, RunsItsLimitAtOnceAndTheRestInArrivalOrder) {
  Runtime rt(1, 16);
  TaskLane lane(2);
  std::mutex mutex;
  std::vector<int> started;
  int running = 0, most = 0;
  std::latch two_running(2), release(1), all_done(6);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(lane.spawn(rt, [&, i] {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
        most = std::max(most, ++running);
      }
      if (i < 2) {
        two_running.count_down();
        release.wait();
      }
      {
        std::lock_guard lock(mutex);
        --running;
      }
      all_done.count_down();
    }));
  two_running.wait();
  // The other four wait without a thread of their own.
  EXPECT_LE(rt.thread_count(), 2u);
  release.count_down();
  all_done.wait();
  EXPECT_EQ(most, 2);
  // Two at a time, the waiting ones are handed over in arrival order, but two threads may
  // start them in either order: only a lane of one shows the order itself.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  TaskLane single(1);
  std::vector<int> order;
  std::latch first_running(1), go(1), done(5);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(single.spawn(rt, [&, i] {
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      if (i == 0) {
        first_running.count_down();
        go.wait();
      }
      done.count_down();
    }));
  first_running.wait();
  go.count_down();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskLane, WaitingTasksAreAnsweredWhenTheRuntimeStops) {
  Runtime rt(1, 4);
  TaskLane lane(1);
  std::latch busy(1), release(1);
  ASSERT_TRUE(lane.spawn(rt, [&] {
    busy.count_down();
    release.wait();
  }));
  busy.wait();
  std::atomic<int> ran{0};
  Answered waiting[3];
  for (auto& w : waiting) ASSERT_TRUE(lane.spawn(rt, [&ran, r = w.channel()] { ++ran; }));
  rt.shutdown(0);
  release.count_down();  // its turn would pass on, but the runtime takes no more tasks
  rt.shutdown(2000);
  EXPECT_EQ(ran, 0);
  for (const auto& w : waiting) {
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.text, "command ended without a reply");
  }
  // A lane whose tasks were dropped has its turns back.
  Runtime again(1, 4);
  std::latch later(1);
  ASSERT_TRUE(lane.spawn(again, [&] { later.count_down(); }));
  later.wait();
}

// Run in a fresh process: stacks cached from earlier threads would let a thread start anyway.
TEST(RuntimeDeathTest, AThreadThatCannotStartLeavesTheCountRightAndNoCallUnanswered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(thread_failures_keep_the_runtime_whole() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeDeathTest, ShutdownAnswersQueuedCallsOutsideItsLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shutdown_answers_outside_its_lock() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vx
