// Which call waits for which: serial lanes in arrival order, Paths behind the earlier writes,
// cancels and free calls at once, and nothing behind a secret call that hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/lanes.hpp"

namespace vx::framework {
namespace {

using namespace std::chrono_literals;

// What ran, in the order it ran.
class Log {
 public:
  void add(std::string s) {
    std::lock_guard lock(m_);
    seen_.push_back(std::move(s));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> seen_;
};

// A one-time signal: a task held until it is let go, or a task telling that it ran.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

class Lanes_ : public ::testing::Test {
 protected:
  // A task that logs `name` and tells that it ran.
  CallLanes::Task logs(std::string name, Gate* ran = nullptr) {
    return [this, name = std::move(name), ran] {
      log.add(name);
      if (ran) ran->open.set_value();
    };
  }
  CallLanes::Task held(std::string name, Gate& gate) {
    return [this, name = std::move(name), opened = gate.opened] {
      opened.wait();
      log.add(name);
    };
  }
  CallLanes::Ticket enter(Lane lane, Access access = Access::Reads) {
    return lanes.enter(Placement{lane, access});
  }
  static bool within(const Gate& ran, std::chrono::milliseconds d = 10s) {
    return ran.opened.wait_for(d) == std::future_status::ready;
  }

  Log log;  // first, so the tasks still running when a test ends can log
  Runtime runtime;
  CallLanes lanes{runtime};
};

TEST_F(Lanes_, ASerialLaneRunsInArrivalOrderWhateverOrderTheBodiesComeIn) {
  const auto write = enter(Lane::Documents);
  const auto read = enter(Lane::Documents);
  const auto remove = enter(Lane::Documents);
  Gate last;
  lanes.ready(remove, logs("delete", &last));
  lanes.ready(read, logs("read"));
  lanes.ready(write, logs("write"));
  ASSERT_TRUE(within(last));
  EXPECT_EQ(log.seen(), (std::vector<std::string>{"write", "read", "delete"}));
  EXPECT_LT(write.arrival, read.arrival);
  EXPECT_LT(read.arrival, remove.arrival);
}

TEST_F(Lanes_, AHangingSecretCallHoldsOnlyTheSecretCallsBehindIt) {
  Gate prompt;
  const auto get = enter(Lane::Secrets);
  const auto second = enter(Lane::Secrets);
  lanes.ready(get, held("secure_get", prompt));
  Gate second_ran;
  lanes.ready(second, logs("secure_set", &second_ran));
  // Each of these arrived after the secret calls and answers while they wait.
  for (Lane lane : {Lane::Documents, Lane::Proxies, Lane::Framework, Lane::Paths, Lane::Cancel,
                    Lane::Free}) {
    Gate ran;
    lanes.ready(enter(lane), logs("other"));
    lanes.ready(enter(lane), logs("other", &ran));
    EXPECT_TRUE(within(ran)) << static_cast<int>(lane);
  }
  EXPECT_FALSE(within(second_ran, 50ms));
  prompt.open.set_value();
  ASSERT_TRUE(within(second_ran));
  const auto seen = log.seen();
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"secure_get", "secure_set"}));
}

// And a write sent after it waits for it: a path read sees neither more nor less than the
// page had asked for when it sent the call.
TEST_F(Lanes_, APathsCallWaitsForEveryEarlierWriteAndNoReadOrLaterWrite) {
  Gate disk, folder, secret, read;
  lanes.ready(enter(Lane::Documents, Access::Writes), held("save_recording", disk));
  lanes.ready(enter(Lane::Proxies, Access::Writes), held("proxy_clear_all", folder));
  lanes.ready(enter(Lane::Proxies), held("proxy_lookup", read));
  lanes.ready(enter(Lane::Secrets), held("secure_get", secret));
  const auto probe = enter(Lane::Paths);
  Gate later;
  lanes.ready(enter(Lane::Documents, Access::Writes), logs("later write", &later));
  Gate probed;
  lanes.ready(probe, logs("probe_media", &probed));
  EXPECT_FALSE(within(probed, 50ms));
  disk.open.set_value();
  EXPECT_FALSE(within(probed, 50ms)) << "the proxy folder is written yet";
  folder.open.set_value();
  // The read behind the proxy write and the secret call are still held.
  ASSERT_TRUE(within(probed));
  ASSERT_TRUE(within(later));
  EXPECT_EQ(log.seen(), (std::vector<std::string>{"save_recording", "proxy_clear_all",
                                                  "probe_media", "later write"}));
  for (Gate* g : {&read, &secret}) g->open.set_value();
}

// An asynchronous Paths call's task only starts its body, which answers later. A write sent
// behind a probe, which reads the files until it answers, waits for that answer, unless the
// body releases the call's hold; behind any other such call only for its start.
TEST_F(Lanes_, AWriteBehindAProbeWaitsForItsAnswerAndBehindOtherPathsCallsForTheirStart) {
  struct Case {
    Access access;
    bool releases;
    bool waits_for_answer;
  };
  for (const Case c : {Case{Access::ReadsUntilAnswered, false, true},
                       Case{Access::ReadsUntilAnswered, true, false},
                       Case{Access::Reads, false, false}, Case{Access::Reads, true, false}}) {
    Reply reply([](bool, std::string) {});
    const auto probe = lanes.enter(Placement{Lane::Paths, c.access}, &reply);
    std::optional<Reply> body;  // the started body keeps the call's reply
    Gate started;
    lanes.ready(probe, [&body, &started, r = std::move(reply), c]() mutable {
      // Twice, as copies of the hold may: the second does nothing.
      if (c.releases) for (int i = 0; i < 2; ++i) r.hold().release();
      body.emplace(std::move(r));
      started.open.set_value();
    });
    Gate cleared;
    lanes.ready(enter(Lane::Proxies, Access::Writes), logs("proxy_clear_all", &cleared));
    ASSERT_TRUE(within(started));
    EXPECT_EQ(within(cleared, c.waits_for_answer ? 50ms : 10s), !c.waits_for_answer)
        << static_cast<int>(c.access) << " " << c.releases;
    body->ok("{}");
    EXPECT_TRUE(within(cleared));
  }
  // Each probe ended its call once, however it let go: a write sent now waits for nothing.
  Gate last;
  lanes.ready(enter(Lane::Proxies, Access::Writes), logs("proxy_remove", &last));
  EXPECT_TRUE(within(last));
}

TEST_F(Lanes_, WhatWaitsWhenTheLanesStopIsDroppedAndWhatComesAfterIsToo) {
  Gate disk;
  lanes.ready(enter(Lane::Documents, Access::Writes), held("write", disk));
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> alive = owned;
  const auto behind = enter(Lane::Documents);
  const auto probe = enter(Lane::Paths);
  lanes.ready(behind, [owned] {});
  lanes.ready(probe, [o = std::move(owned)] {});
  disk.open.set_value();
  lanes.shutdown(2000);
  EXPECT_TRUE(alive.expired()) << "every task was run or dropped";
  auto late = std::make_shared<int>(0);
  alive = late;
  lanes.ready(enter(Lane::Free), [l = std::move(late)] {});
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace vx::framework
