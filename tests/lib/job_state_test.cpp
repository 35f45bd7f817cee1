#include "export/job_state.hpp"
#include "proxy/job_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "lib/pending_calls.hpp"

namespace vx {
namespace {

TEST(JobState, StartsEmpty) {
  ExportProc proc;
  auto r = proc.with([](ExportState& s) { return !s.child && !s.canceled; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  ProxyProcs procs;
  EXPECT_TRUE(*procs.with([](ProxyState& s) { return s.jobs.empty(); }));
}

TEST(JobState, AHolderThatFailsPoisonsTheLockWithTheStatesText) {
  ExportProc proc;
  EXPECT_THROW((void)proc.with([](ExportState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto r = proc.with([](ExportState& s) { s.canceled = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "export state poisoned");

  ProxyProcs procs;
  EXPECT_THROW((void)procs.with([](ProxyState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(procs.with([](ProxyState&) {}).error(), "proxy state poisoned");
}

// A new job waiting for a cancelled one to give its place back: it goes on once the state is
// ready, whoever gets there first, and past the limit finds the state as it is.
TEST(JobState, AWaitGoesOnWhenTheStateIsReadyOrTheLimitHasPassed) {
  struct Place {
    bool held = true;
  };
  const auto free = [](const Place& p) { return !p.held; };
  const auto holder = [](Place& p) { return p.held; };
  {
    Guarded<Place> place("place poisoned");
    std::thread let_go([&place] { (void)place.with([](Place& p) { p.held = false; }); });
    EXPECT_EQ(place.with_when(free, std::chrono::seconds(60), holder), false);
    let_go.join();
  }
  {
    Guarded<Place> place("place poisoned");
    EXPECT_EQ(place.with_when(free, std::chrono::milliseconds(20), holder), true);
  }
  {
    // A holder that fails while the wait is on ends it with the state's text.
    Guarded<Place> place("place poisoned");
    std::thread fails([&place] {
      EXPECT_THROW((void)place.with([](Place&) -> int { throw std::runtime_error("boom"); }),
                   std::runtime_error);
    });
    const auto r = place.with_when(free, std::chrono::seconds(60), holder);
    fails.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "place poisoned");
  }
}

// A call is on its way from its arrival until it registers or answers, whichever comes first.
TEST(PendingCalls, ACallIsOnItsWayUntilItRegistersOrAnswers) {
  PendingCalls calls;
  int answers = 0;
  const auto reply = [&answers] { return Reply([&answers](bool, std::string) { ++answers; }); };
  EXPECT_EQ(calls.oldest(), 0u);
  Reply registers = calls.arrived(3, reply());
  Reply refused = calls.arrived(5, reply());
  Reply dropped = calls.arrived(8, reply());
  Reply unnumbered = calls.arrived(0, reply());
  EXPECT_EQ(calls.oldest(), 3u);
  calls.registered(3);
  EXPECT_EQ(calls.oldest(), 5u);
  registers.ok("null");  // already registered: nothing changes
  refused.error("invalid args");
  EXPECT_EQ(calls.oldest(), 8u);
  { Reply gone = std::move(dropped); }  // answers for itself
  EXPECT_EQ(calls.oldest(), 0u);
  unnumbered.ok("null");
  EXPECT_EQ(answers, 4);
}

}  // namespace
}  // namespace vx
