// The export run's pieces on their own: progress lines, the progress meter, the error tail and
// the job state shared with cancel_export.
#include "export/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "media/stall_watch.hpp"
#include "platform/process.hpp"

namespace vx::exporter {
namespace {

using media::parse_frame_line;
using media::StallWatch;

TEST(ExportProgressLine, ReadsBothTimeFormsAndNothingElse) {
  const struct {
    std::string line;
    std::optional<std::int64_t> us;
  } cases[] = {
      {"out_time_us=1500000", 1'500'000},
      {"  out_time_us= +42 \r", 42},
      {"out_time_us=-5000000", -5'000'000},
      {"out_time_us=N/A", std::nullopt},  // and not retried as "out_time="
      {"out_time_us=", std::nullopt},
      {"out_time_us=+", std::nullopt},
      {"out_time_us=99999999999999999999", std::nullopt},
      {"out_time_ms=5", std::nullopt},
      {"out_time=00:01:02.5", 62'500'000},
      {"out_time=00:00:01", 1'000'000},
      {"out_time=01:00:00.123456789", 3'600'123'456},  // the fraction is cut to six digits
      {"out_time=0:0:3.000007", 3'000'007},
      {"\u00a0out_time=00:00:02.000000\u2003", 2'000'000},  // Unicode white space trimmed
      {"out_time=1:2:3:4", 3'723'000'000},                 // pieces after the third ignored
      {"out_time=1:2", std::nullopt},
      {"out_time=N/A", std::nullopt},
      {"out_time=00: 00:01", std::nullopt},  // pieces are not trimmed
      {"out_time=00:00:01.x", std::nullopt},
      {"out_time=00:00:-1.5", -500'000},  // each piece read on its own, sign and all
      {"out_time=9999999999999:00:00", std::nullopt},  // beyond the microsecond range
      {"frame=12", std::nullopt},
      {"progress=end", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.us) << c.line;
}

TEST(ExportProgressLine, ReadsTheFrameCountAndNothingElse) {
  const struct {
    std::string line;
    std::optional<std::int64_t> frames;
  } cases[] = {
      {"frame=12", 12},
      {"  frame= 0 \r", 0},
      {"frame=N/A", std::nullopt},
      {"frame=", std::nullopt},
      {"frame=12.5", std::nullopt},
      {"fps=12", std::nullopt},
      {"out_time_us=12", std::nullopt},
      {"dup_frames=3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frame_line(c.line), c.frames) << c.line;
}

TEST(ExportProgressMeter, SendsHalfPointStepsFromTheLastSentPercent) {
  ProgressMeter m(100);
  auto first = m.step(1'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->percent, 1);
  EXPECT_EQ(first->outTimeSec, 1);
  EXPECT_EQ(first->totalSec, 100);
  EXPECT_FALSE(m.step(1'300'000));  // 0.3 from the last sent
  auto third = m.step(1'500'000);   // 0.5 from the last sent, not from the last seen
  ASSERT_TRUE(third);
  EXPECT_EQ(third->percent, 1.5);
  EXPECT_FALSE(m.step(1'200'000));
  auto back = m.step(0);  // a step back of more than half a point is sent as well
  ASSERT_TRUE(back);
  EXPECT_EQ(back->percent, 0);
  auto beyond = m.step(250'000'000);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->percent, 100);
  EXPECT_EQ(beyond->outTimeSec, 250);
  EXPECT_FALSE(m.step(260'000'000));

  ProgressMeter negative(10);
  auto early = negative.step(-3'000'000);
  ASSERT_TRUE(early);  // the first measurement always goes
  EXPECT_EQ(early->percent, 0);
  EXPECT_EQ(early->outTimeSec, 0);
}

TEST(ExportProgressMeter, WithoutATotalEveryLineSendsMinusOne) {
  for (double total : {0.0, -4.0}) {
    ProgressMeter m(total);
    for (std::int64_t us : {0, 0, 1'000, 1'000}) {
      auto p = m.step(us);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->percent, -1);
      EXPECT_EQ(p->totalSec, 0);
    }
  }
}

TEST(ExportStallWatch, OnlyALaterOutputTimeOrFrameCountIsProgress) {
  using namespace std::chrono_literals;
  const StallWatch::Clock::time_point t0{};
  constexpr std::int64_t kNoTime = -9'223'372'036'854'775'807;  // FFmpeg's "no time yet"
  enum What { Time, Frames };
  const struct {
    const char* name;
    std::vector<std::tuple<std::chrono::milliseconds, What, std::int64_t>> seen;  // when, what
    std::chrono::milliseconds quiet;  // the last moment at which it is not stalled
  } cases[] = {
      {"nothing ever reported", {}, 1999ms},
      {"each advance starts the period again",
       {{1500ms, Time, 100'000}, {3000ms, Time, 200'000}}, 4999ms},
      {"the same time again is no advance", {{1000ms, Time, 100'000}, {2500ms, Time, 100'000}}, 2999ms},
      {"an earlier time is no advance", {{1000ms, Time, 500'000}, {2500ms, Time, 400'000}}, 2999ms},
      {"zero and the no-time value are no advance",
       {{1000ms, Time, 0}, {1500ms, Time, kNoTime}}, 1999ms},
      {"a rising frame count while the time stands still",
       {{1000ms, Time, kNoTime}, {1000ms, Frames, 1}, {2500ms, Time, 0}, {2500ms, Frames, 2}}, 4499ms},
      {"frame 0 again and again is no advance",
       {{500ms, Frames, 0}, {1000ms, Frames, 0}, {1500ms, Frames, 0}}, 1999ms},
      {"the same or an earlier count is no advance",
       {{1000ms, Frames, 5}, {2000ms, Frames, 5}, {2500ms, Frames, 3}}, 2999ms},
      // Each is measured against its own latest: frames do not compare with microseconds.
      {"counts and times rise on their own scales",
       {{500ms, Time, 400'000}, {2000ms, Frames, 4}}, 3999ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch w(2000ms, t0);
    for (const auto& [when, what, n] : c.seen)
      what == Time ? w.observe(n, t0 + when) : w.observe_frames(n, t0 + when);
    EXPECT_FALSE(w.stalled(t0 + c.quiet));
    EXPECT_TRUE(w.stalled(t0 + c.quiet + 1ms));
  }
  {
    SCOPED_TRACE("a file written to while the output time stands still");
    StallWatch w(2000ms, t0);
    w.observe(100'000, t0 + 500ms);
    w.observe_output(4096, 7, t0 + 500ms);   // the baseline: no advance
    w.observe_output(4096, 7, t0 + 1000ms);  // untouched: no advance
    EXPECT_TRUE(w.stalled(t0 + 2501ms));
    w.observe_output(8192, 7, t0 + 3000ms);  // grown
    w.observe_output(8192, 9, t0 + 4000ms);  // rewritten in place
    EXPECT_FALSE(w.stalled(t0 + 5999ms));
    EXPECT_TRUE(w.stalled(t0 + 6000ms));
  }
  EXPECT_EQ(StallWatch(media::kStallPeriod, t0).text(), "ffmpeg made no progress for 60 s");
  EXPECT_EQ(StallWatch(1500ms, t0).text(), "ffmpeg made no progress for 1500 ms");
}

TEST(ExportPayloads, KeysInOrder) {
  EXPECT_EQ(json::dump(json::to_out(ExportProgress{12.5, 1.25, 10})),
            R"({"percent":12.5,"outTimeSec":1.25,"totalSec":10.0})");
  EXPECT_EQ(json::dump(json::to_out(ExportResult{"/v/out.mp4", false})),
            R"({"outputPath":"/v/out.mp4","canceled":false})");
  EXPECT_EQ(json::dump(json::to_out(ExportResult{"", true})), R"({"outputPath":"","canceled":true})");
}

TEST(ExportTail, CountsUnicodeScalarValues) {
  EXPECT_EQ(tail_chars("abc", 5), "abc");
  EXPECT_EQ(tail_chars("abcdef", 3), "def");
  EXPECT_EQ(tail_chars("héllo wörld", 5), "wörld");
  EXPECT_EQ(tail_chars("x\U0001F600\U0001F601", 2), "\U0001F600\U0001F601");
  EXPECT_EQ(tail_chars("", 3), "");
  EXPECT_EQ(tail_chars("abc", 0), "");
}

TEST(ExportErrorTail, KeepsTheLastSixteenLinesAndFourHundredCharacters) {
  ErrorTail t;
  for (int i = 1; i <= 20; ++i) t.add("line " + std::to_string(i));
  std::string expected;
  for (int i = 5; i <= 20; ++i) expected += (i > 5 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(t.detail(1), expected);

  ErrorTail longer;
  longer.add(std::string(300, 'a'));
  longer.add(std::string(150, 'b') + "ü");  // 151 characters, 152 bytes
  EXPECT_EQ(longer.detail(1), std::string(248, 'a') + "\n" + std::string(150, 'b') + "ü");
}

TEST(ExportErrorTail, BlankOutputNamesTheExitCode) {
  ErrorTail t;
  EXPECT_EQ(t.detail(1), "ffmpeg exited with code 1");
  t.add("   ");
  t.add("\t");
  EXPECT_EQ(t.detail(-9), "ffmpeg exited with code -9");
  EXPECT_EQ(t.detail(std::nullopt), "ffmpeg exited with code unknown");
  t.add("  Invalid argument  ");
  EXPECT_EQ(t.detail(1), "   \n\t\n  Invalid argument  ");  // a non-blank tail is kept as it is
}

// A child that only counts its kills.
class CountingChild : public platform::Child {
 public:
  std::optional<platform::ChildEvent> next_event() override { return std::nullopt; }
  bool wait_event(std::chrono::steady_clock::time_point) override { return true; }
  Result<Null> kill() override {
    ++kills;
    return Null{};
  }
  std::int64_t pid() const override { return 0; }
  int kills = 0;
};

TEST(ExportState, ACancelReachesOnlyTheRunningExport) {
  ExportState s;
  cancel_running_export(s);  // no export: nothing changes
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.canceled);

  ASSERT_TRUE(claim_export(s));
  EXPECT_FALSE(claim_export(s));  // one export at a time
  const std::stop_token waits = s.stop.get_token();
  EXPECT_FALSE(waits.stop_requested());
  cancel_running_export(s);       // during preparation: marked, nothing to kill
  EXPECT_TRUE(export_canceled(s));
  EXPECT_TRUE(waits.stop_requested());  // a wait for a place ends
  auto child = std::make_shared<CountingChild>();
  EXPECT_TRUE(attach_export_child(s, child));  // started anyway: killed at once
  EXPECT_EQ(child->kills, 1);
  EXPECT_TRUE(release_export(s));
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.canceled);
  EXPECT_FALSE(s.child);

  // The next export starts clear and is cancelled through its child.
  ASSERT_TRUE(claim_export(s));
  EXPECT_FALSE(s.stop.get_token().stop_requested());
  auto next = std::make_shared<CountingChild>();
  EXPECT_FALSE(attach_export_child(s, next));
  cancel_running_export(s);
  EXPECT_EQ(next->kills, 1);
  EXPECT_FALSE(s.child);  // taken out: a second cancel kills nothing more
  cancel_running_export(s);
  EXPECT_EQ(next->kills, 1);
  EXPECT_TRUE(release_export(s));

  ASSERT_TRUE(claim_export(s));
  EXPECT_FALSE(export_canceled(s));
  EXPECT_FALSE(release_export(s));
}

// By arrival: a cancel reaches an export whose call came before it even when that export has not
// claimed the job yet (its start waits on earlier writes), and never one whose call came after.
TEST(ExportState, ACancelReachesAnExportThatArrivedBeforeItAndHasNotStarted) {
  struct Case {
    std::uint64_t export_arrival;
    std::uint64_t cancel_arrival;
    bool canceled;
  };
  for (const Case c : {Case{5, 6, true}, Case{7, 6, false}, Case{0, 0, false}}) {
    ExportState s;
    cancel_running_export(s, c.cancel_arrival);  // nothing runs yet
    ASSERT_TRUE(claim_export(s, c.export_arrival));
    EXPECT_EQ(export_canceled(s), c.canceled) << c.export_arrival << " " << c.cancel_arrival;
    EXPECT_EQ(s.stop.get_token().stop_requested(), c.canceled);
    EXPECT_EQ(release_export(s), c.canceled);
  }
  // A later export after that is not reached by the old cancel.
  ExportState s;
  cancel_running_export(s, 6);
  ASSERT_TRUE(claim_export(s, 5));
  release_export(s);
  ASSERT_TRUE(claim_export(s, 9));
  EXPECT_FALSE(export_canceled(s));
}

TEST(ExportState, TheClaimIsGivenBackOnEveryWayOut) {
  ExportProc proc;
  {
    auto claim = ExportClaim::take(proc);
    ASSERT_TRUE(claim);
    auto second = ExportClaim::take(proc);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "an export is already running");
  }
  auto again = ExportClaim::take(proc);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->stop().stop_requested());
  EXPECT_EQ(again->release(), false);
  auto third = ExportClaim::take(proc);
  ASSERT_TRUE(third);
  // The claim's token is the one the cancel requests.
  ASSERT_TRUE(proc.with([](ExportState& st) { cancel_running_export(st); }));
  EXPECT_TRUE(third->stop().stop_requested());
  EXPECT_EQ(third->release(), true);
  EXPECT_TRUE(ExportClaim::take(proc));
}

}  // namespace
}  // namespace vx::exporter
