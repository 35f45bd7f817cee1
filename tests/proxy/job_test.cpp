// make_proxy and cancel_proxy through dispatch_command with the real FFmpeg, and the job
// registry's rules on their own.
#include "proxy/job.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "rig.hpp"
#include "support/processes.hpp"
#include "support/stuck.hpp"

namespace vx::test {
namespace {

json::Value proxy_args(std::string key, const std::filesystem::path& src, double total,
                       std::uint32_t height) {
  return {{"key", key}, {"path", src.native()}, {"totalSec", total}, {"height", height}};
}

std::vector<json::Value> progress_of(const HeadlessApp& app, std::string_view key = {}) {
  std::vector<json::Value> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "proxy://progress");
    auto v = json::parse(e.payload.dump());
    if (v && (key.empty() || (*v)["key"] == key)) out.push_back(*v);
  }
  return out;
}

std::size_t running_children(ProxyProcs& procs) {
  auto n = procs.with([](ProxyState& s) {
    std::size_t k = 0;
    for (const auto& [id, job] : s.jobs) k += job.child ? 1 : 0;
    return k;
  });
  return n.value_or(0);
}

std::size_t registered_jobs(ProxyProcs& procs) {
  return procs.with([](ProxyState& s) { return s.jobs.size(); }).value_or(0);
}

void poison(ProxyProcs& procs) {
  try {
    (void)procs.with([](ProxyState&) -> int { throw std::runtime_error("failed under the lock"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(procs.poisoned());
}

const json::Value kCanceled = {{"path", ""}, {"canceled", true}};

TEST(MakeProxy, BuildsAPlayable720ProxyWithThrottledProgress) {
  const Media& m = media();
  Rig r;
  write_bytes(r.proxies() / "clip-01.mp4", 10);      // the key's un-suffixed file
  write_bytes(r.proxies() / "clip-01-720.mp4", 10);  // an earlier proxy: built again
  // A cancel with no job leaves no mark behind.
  EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "clip 01"}}).is_null());

  Answer a = r.call("make_proxy", proxy_args("clip 01", m.clip, 3.5, 480));
  ASSERT_TRUE(a.ok) << a.body;
  const std::string out = (r.proxies() / "clip-01-720.mp4").native();
  EXPECT_EQ(a.body, json::dump(json::Out{{"path", out}, {"canceled", false}}));
  EXPECT_EQ(r.proxy_files(), (std::vector<std::string>{"clip-01-720.mp4"}));

  const auto events = progress_of(r.h.app);
  ASSERT_FALSE(events.empty());
  double last = -2;
  for (const auto& e : events) {
    EXPECT_EQ(e["key"], "clip 01");
    EXPECT_EQ(e["totalSec"], 3.5);
    const double p = e["percent"].get<double>();
    EXPECT_TRUE(p >= last + 0.5 || (p == 100 && last < 100)) << e.dump();
    EXPECT_LE(p, 100);
    EXPECT_TRUE(e["etaSec"] == -1 || e["etaSec"].get<double>() >= 0) << e.dump();
    last = p;
  }
  EXPECT_EQ(events.back()["percent"], 100);
  std::vector<std::string> keys;
  const json::Out last_payload = r.h.app.events().back().payload;
  for (auto it = last_payload.begin(); it != last_payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "percent", "outTimeSec", "totalSec", "etaSec"}));

  const std::string streams = ffprobe_streams(out);
  EXPECT_NE(streams.find("codec_name=h264\nwidth=960\nheight=720\npix_fmt=yuv420p\n"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=aac\n"), std::string::npos) << streams;

  EXPECT_EQ(r.ok("proxy_lookup", {{"key", "clip 01"}, {"height", 720}}), out);
  EXPECT_TRUE(r.ok("proxy_lookup", {{"key", "clip 01"}, {"height", 1081}}).is_null());
}

TEST(MakeProxy, AFailedBuildLeavesNoFileAndKeepsTheEarlierProxy) {
  const Media& m = media();
  Rig r;
  write_bytes(r.proxies() / "bad.mp4", 10);
  write_bytes(r.proxies() / "bad-720.mp4", 3, 'o');
  EXPECT_EQ(r.error("make_proxy", proxy_args("bad", m.not_media, 2, 720)),
            "couldn't build a preview for this file");
  EXPECT_EQ(r.proxy_files(), (std::vector<std::string>{"bad-720.mp4"}));
  EXPECT_EQ(slurp(r.proxies() / "bad-720.mp4"), "ooo");
  // A source without video cannot give a proxy either.
  EXPECT_EQ(r.error("make_proxy", proxy_args("bad", m.audio, 2, 720)),
            "couldn't build a preview for this file");
  EXPECT_TRUE(r.h.procs.with([](ProxyState& s) { return s.jobs.empty(); }).value_or(false));
}

TEST(MakeProxy, CancelMidJobEndsFfmpegAndDeletesTheOutput) {
  const Media& m = media();
  Rig r;
  PendingReply job = r.start("make_proxy", proxy_args("long", m.longer, 20, 1080));
  ASSERT_TRUE(eventually([&] { return !r.h.app.events().empty() || job.done(); }));
  ASSERT_FALSE(job.done()) << job.wait()->body;
  EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "long"}}).is_null());
  auto a = job.wait();
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->ok) << a->body;
  EXPECT_EQ(*json::parse(a->body), kCanceled);
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
  EXPECT_EQ(registered_jobs(r.h.procs), 0u);
}

TEST(MakeProxy, ACancelCountsFromTheMomentTheJobIsRegistered) {
  const Media& m = media();
  Rig r;
  // Whether the cancel finds the job before or after FFmpeg starts, it is cancelled.
  for (int i = 0; i < 3; ++i) {
    PendingReply job = r.start("make_proxy", proxy_args("early", m.longer, 20, 1080));
    ASSERT_TRUE(eventually([&] { return registered_jobs(r.h.procs) == 1 || job.done(); }));
    EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "early"}}).is_null());
    auto a = job.wait();
    ASSERT_TRUE(a && a->ok) << (a ? a->body : "no answer");
    EXPECT_EQ(*json::parse(a->body), kCanceled);
    EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
  }
}

TEST(MakeProxy, AJobWaitsForAPlaceAndACancelEndsTheWait) {
  const Media& m = media();
  Rig r;
  std::vector<platform::ChildHandle> sleepers;
  for (std::size_t i = 0; i < platform::kMaxRunningChildren; ++i) {
    auto c = platform::spawn_child(platform::CommandLine{"/bin/sleep", {"600"}});
    ASSERT_TRUE(c) << c.error();
    sleepers.push_back(*c);
  }
  const auto end_sleepers = [&] {
    for (const auto& c : sleepers) {
      (void)c->kill();
      while (c->next_event()) {
      }
    }
    sleepers.clear();
  };
  PendingReply cancelled = r.start("make_proxy", proxy_args("queued", m.video, 2, 720));
  ASSERT_TRUE(eventually([] { return platform::child_counts().waiting == 1; }, 30s));
  EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "queued"}}).is_null());
  auto a = cancelled.wait(10s);
  ASSERT_TRUE(a && a->ok) << (a ? a->body : "no answer while every place was taken");
  EXPECT_EQ(*json::parse(a->body), kCanceled);

  // A queued job starts once a place is free and builds its proxy.
  PendingReply waiting = r.start("make_proxy", proxy_args("later", m.video, 2, 720));
  ASSERT_TRUE(eventually([] { return platform::child_counts().waiting == 1; }, 30s));
  EXPECT_FALSE(waiting.done());
  end_sleepers();
  auto b = waiting.wait();
  ASSERT_TRUE(b && b->ok) << (b ? b->body : "no answer");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"later-720.mp4"});
  EXPECT_EQ(registered_jobs(r.h.procs), 0u);
}

TEST(MakeProxy, TwoJobsOfOneKeyNeverShareAFileAndOneCancelEndsBoth) {
  const Media& m = media();
  Rig r;
  PendingReply first = r.start("make_proxy", proxy_args("clip 1", m.longer, 20, 1080));
  ASSERT_TRUE(eventually([&] { return running_children(r.h.procs) == 1 || first.done(); }));
  ASSERT_FALSE(first.done()) << first.wait()->body;
  // The same output file, by the same key or by another key of the same slug: refused.
  for (const char* key : {"clip 1", "clip-1"})
    EXPECT_EQ(r.error("make_proxy", proxy_args(key, m.clip, 4, 2160)),
              "a proxy of this file at this height is already being built")
        << key;
  // Another height of the same key runs beside it.
  PendingReply second = r.start("make_proxy", proxy_args("clip 1", m.longer, 20, 720));
  ASSERT_TRUE(eventually([&] { return running_children(r.h.procs) == 2 || second.done(); }));
  ASSERT_FALSE(second.done()) << second.wait()->body;

  EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "clip 1"}}).is_null());
  for (PendingReply* job : {&first, &second}) {
    auto a = job->wait();
    ASSERT_TRUE(a && a->ok) << (a ? a->body : "no answer");
    EXPECT_EQ(*json::parse(a->body), kCanceled);
  }
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
  EXPECT_EQ(registered_jobs(r.h.procs), 0u);
}

// The page's retry right behind its cancel: the cancelled job may still be ending when it comes,
// and it waits for that one to let go of the file instead of being refused. A job that has not
// been cancelled still refuses a second one of its file at once.
TEST(MakeProxy, ARetryRightAfterACancelBuildsWhileALiveJobStillRefuses) {
  const Media& m = media();
  Rig r;
  for (int round = 0; round < 2; ++round) {
    PendingReply first = r.start("make_proxy", proxy_args("kA", m.longer, 20, 720));
    ASSERT_TRUE(eventually([&] { return running_children(r.h.procs) == 1 || first.done(); }));
    ASSERT_FALSE(first.done()) << first.wait()->body;
    EXPECT_EQ(r.error("make_proxy", proxy_args("kA", m.clip, 4, 720)),
              "a proxy of this file at this height is already being built");
    EXPECT_TRUE(r.ok("cancel_proxy", {{"key", "kA"}}).is_null());
    Answer retry = r.call("make_proxy", proxy_args("kA", m.clip, 4, 720));
    ASSERT_TRUE(retry.ok) << round << ": " << retry.body;
    EXPECT_EQ(*json::parse(retry.body),
              (json::Value{{"path", (r.proxies() / "kA-720.mp4").native()}, {"canceled", false}}));
    auto a = first.wait();
    ASSERT_TRUE(a && a->ok) << (a ? a->body : "no answer");
    EXPECT_EQ(*json::parse(a->body), kCanceled);
    EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"kA-720.mp4"});
    EXPECT_EQ(registered_jobs(r.h.procs), 0u);
  }
}

TEST(MakeProxy, APoisonedStateEndsTheJobAndRemovesItsOutput) {
  const Media& m = media();
  Rig r;
  PendingReply job = r.start("make_proxy", proxy_args("p", m.longer, 20, 720));
  ASSERT_TRUE(eventually([&] { return !r.h.app.events().empty() || job.done(); }));
  ASSERT_FALSE(job.done()) << job.wait()->body;
  poison(r.h.procs);
  auto a = job.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->body, "proxy state poisoned");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
  // It stays poisoned for every later use.
  EXPECT_EQ(r.error("make_proxy", proxy_args("p", m.clip, 4, 720)), "proxy state poisoned");
  EXPECT_EQ(r.error("cancel_proxy", {{"key", "p"}}), "proxy state poisoned");
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});
}

TEST(MakeProxy, PreparationFailures) {
  const Media& m = media();
  {
    // No sidecar in the resource folder; the un-suffixed file is removed all the same.
    TempDir root;
    std::filesystem::create_directories(root / "empty");
    Harness h(root.path(), root / "empty");
    const auto proxies = root / "data" / "com.vexa.studio" / "proxies";
    write_bytes(proxies / "k.mp4", 1);
    auto a = h.call("make_proxy", Rig::as_sent(proxy_args("k", m.clip, 4, 720)));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "ffmpeg failed to start: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(proxies / "k.mp4"));
    EXPECT_TRUE(h.procs.with([](ProxyState& s) { return s.jobs.empty(); }).value_or(false));
  }
  {
    // The proxy folder cannot be made: its own text, no prefix.
    Rig r;
    write_bytes(r.data(), 1);
    EXPECT_EQ(r.error("make_proxy", proxy_args("k", m.clip, 4, 720)),
              "Not a directory (os error 20)");
    EXPECT_TRUE(r.h.procs.with([](ProxyState& s) { return s.jobs.empty(); }).value_or(false));
  }
  {
    Rig r;
    EXPECT_EQ(
        r.error("make_proxy", {{"key", "k"}, {"path", "x"}, {"totalSec", 1}, {"height", 7.5}}),
        "invalid args `height` for command `make_proxy`: invalid type: floating point "
        "`7.5`, expected u32");
    EXPECT_EQ(r.error("make_proxy", {{"key", "k"}, {"path", "x"}, {"totalSec", nullptr}}),
              "invalid args `totalSec` for command `make_proxy`: invalid type: null, expected f64");
  }
}

// A proxy whose FFmpeg gets nowhere is ended once its output time, frame count and work file
// have stood still for the period, counted from its spawn; one that is slow but keeps going is
// not.
TEST(MakeProxy, AJobThatMakesNoProgressForThePeriodIsEnded) {
  const struct {
    const char* name;
    std::string body;
    bool builds;
  } cases[] = {
      {"silent", "exec sleep 1000", false},
      {"progress blocks whose time stands still",
       "while :; do printf 'frame=0\nout_time_us=0\nout_time=00:00:00.000000\n"
       "progress=continue\n'; sleep 0.1; done",
       false},
      {"an output written once", "sleep 0.1; printf 'frame=1\nout_time_us=40000\n'; "
       "printf data > \"$out\"; exec sleep 1000",
       false},
      {"slow but steady", "i=1; while [ $i -le 8 ]; do printf 'out_time_us=%d00000\n' $i; "
       "sleep 0.4; i=$((i+1)); done; printf done > \"$out\"",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    write_stand_in(root / "res", c.body);
    Harness h(root.path(), root / "res");
    const auto proxies = root / "data" / "com.vexa.studio" / "proxies";
    auto done = proxy::run_proxy_job(h.app, h.procs, "stuck", media().clip.native(), 4, 720, 0,
                                     1s);
    if (c.builds) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(done->path, (proxies / "stuck-720.mp4").native());
      EXPECT_EQ(names_in(proxies), std::vector<std::string>{"stuck-720.mp4"});
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "couldn't build a preview for this file");
      EXPECT_EQ(names_in(proxies), std::vector<std::string>{});
    }
    const auto pids = stand_in_pids(root / "res");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_EQ(platform::child_counts().running, 0u);
    EXPECT_EQ(registered_jobs(h.procs), 0u);
  }
}

// A live playlist on the real FFmpeg: it encodes the one segment there is and then waits for
// the next for good. Sixteen of them, enough to take every place, each end after the period,
// and a proxy of a good file that comes behind them is built.
TEST(MakeProxy, ProxiesOfALivePlaylistEndAndGiveTheirPlacesBack) {
  Rig r;
  const auto playlist = live_playlist(r.root / "live", VX_BINARY_DIR);
  ASSERT_FALSE(playlist.empty());
  std::vector<std::optional<Result<proxy::ProxyResult>>> stuck(platform::kMaxRunningChildren);
  std::optional<Result<proxy::ProxyResult>> good;
  {
    std::atomic<std::size_t> ended = 0;
    std::vector<std::jthread> jobs;
    for (std::size_t i = 0; i < stuck.size(); ++i)
      jobs.emplace_back([&, i] {
        stuck[i] = proxy::run_proxy_job(r.h.app, r.h.procs, "live " + std::to_string(i),
                                        playlist.native(), 1, 720, 0, 2s);
        ++ended;
      });
    // Every place of the proxies taken, the rest waiting for one, unless one of them has been
    // ended already on a slow machine.
    ASSERT_TRUE(eventually([&] {
      return platform::child_counts(&proxy::proxy_children()).running == proxy::proxy_places() ||
             ended > 0;
    }));
    good = proxy::run_proxy_job(r.h.app, r.h.procs, "good", media().video.native(), 2, 720);
  }
  ASSERT_TRUE(good && *good) << (good ? good->error() : "no answer");
  EXPECT_EQ((*good)->path, (r.proxies() / "good-720.mp4").native());
  for (const auto& result : stuck) {
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), "couldn't build a preview for this file");
  }
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{"good-720.mp4"});
  EXPECT_EQ(platform::child_counts().running, 0u);
  EXPECT_EQ(registered_jobs(r.h.procs), 0u);
}

// The registry on its own: the pending window before FFmpeg starts, and marks per job.
TEST(ProxyRegistry, MarksPerJobAndThePendingWindow) {
  using namespace proxy;
  ProxyState s;
  auto a = register_job(s, "k", "k-720.mp4");
  auto b = register_job(s, "k", "k-1080.mp4");
  auto other = register_job(s, "other", "other-720.mp4");
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(register_job(s, "k", "k-720.mp4").error(), std::string(kOutputBusy));

  EXPECT_FALSE(held_by_canceled_job(s, "k-720.mp4"));
  cancel_jobs(s, "k");  // both still pending: no child yet
  EXPECT_TRUE(is_canceled(s, *a));
  EXPECT_TRUE(is_canceled(s, *b));
  EXPECT_FALSE(is_canceled(s, *other));
  // Until they end, a new job of their files waits rather than being refused.
  EXPECT_TRUE(held_by_canceled_job(s, "k-720.mp4"));
  EXPECT_FALSE(held_by_canceled_job(s, "other-720.mp4"));

  // A child that arrives after the cancel is ended at once.
  auto child = platform::spawn_child(platform::CommandLine{"/bin/sleep", {"600"}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(attach_child(s, *a, *child));
  std::optional<platform::ChildEvent> last;
  while (auto e = (*child)->next_event()) last = e;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->signal, 9);

  EXPECT_TRUE(take_job(s, *a));
  EXPECT_TRUE(take_job(s, *b));
  EXPECT_FALSE(take_job(s, *other));
  EXPECT_FALSE(take_job(s, *a));  // already taken
  // The output is free again.
  EXPECT_TRUE(register_job(s, "k", "k-720.mp4"));
}

// By arrival: a cancel of a key reaches the jobs of that key whose calls came before it, also
// those that register only after it, and no job of another key or of a later call.
TEST(ProxyRegistry, ACancelReachesJobsOfItsKeyThatArrivedBeforeIt) {
  using namespace proxy;
  PendingCalls calls;
  ProxyState s;
  s.calls = &calls;
  std::vector<Reply> on_their_way;
  for (std::uint64_t arrival : {8, 9, 11})
    on_their_way.push_back(calls.arrived(arrival, Reply([](bool, std::string) {})));
  cancel_jobs(s, "k", 10);
  struct Case {
    const char* key;
    const char* output;
    std::uint64_t arrival;
    bool canceled;
  };
  for (const Case c : {Case{"k", "k-720.mp4", 9, true}, Case{"k", "k-1080.mp4", 11, false},
                       Case{"other", "other-720.mp4", 9, false}}) {
    auto id = register_job(s, c.key, c.output, c.arrival);
    ASSERT_TRUE(id);
    EXPECT_EQ(is_canceled(s, *id), c.canceled) << c.key << " " << c.arrival;
  }
  cancel_jobs(s, "k", 4);  // an older cancel does not move the mark back
  auto late = register_job(s, "k", "k-480.mp4", 8);
  ASSERT_TRUE(late);
  EXPECT_TRUE(is_canceled(s, *late));
}

// A mark is kept while a make_proxy call that arrived before it is still to register, and no
// longer: a page's stream of cancels for keys that never come leaves the state as it found it.
TEST(ProxyRegistry, CancelMarksLastOnlyWhileAnEarlierCallIsStillToRegister) {
  using namespace proxy;
  PendingCalls calls;
  ProxyState s;
  s.calls = &calls;
  const auto marks = [&s] {
    EXPECT_EQ(s.canceled_before.size(), s.marks_by_arrival.size());
    return s.canceled_before.size();
  };
  const auto random_cancels = [&s](std::uint64_t from, std::uint64_t n) {
    for (std::uint64_t a = from; a < from + n; ++a) cancel_jobs(s, "random " + std::to_string(a), a);
  };
  const auto arrive = [&calls](std::uint64_t a) {
    return calls.arrived(a, Reply([](bool, std::string) {}));
  };

  random_cancels(1, 1000);  // no call on its way: nothing is kept
  EXPECT_EQ(marks(), 0u);

  Reply first = arrive(1001), second = arrive(1500);
  cancel_jobs(s, "kA", 1200);  // reaches the first only
  cancel_jobs(s, "kB", 1600);  // reaches both
  random_cancels(2000, 1000);
  EXPECT_EQ(marks(), 1002u);
  auto a = register_job(s, "kA", "kA-720.mp4", 1001);
  ASSERT_TRUE(a);
  EXPECT_TRUE(is_canceled(s, *a));
  EXPECT_EQ(marks(), 1001u) << "the mark only the first needed is gone";
  auto b = register_job(s, "kB", "kB-720.mp4", 1500);
  ASSERT_TRUE(b);
  EXPECT_TRUE(is_canceled(s, *b));
  EXPECT_EQ(marks(), 0u);

  // A call that answers without registering (refused at binding, dropped unrun) is not waited
  // for either: its marks go at the next use of the state.
  {
    Reply refused = arrive(3000);
    random_cancels(3001, 100);
    EXPECT_EQ(marks(), 100u);
  }
  EXPECT_TRUE(take_job(s, *a));
  EXPECT_TRUE(take_job(s, *b));
  EXPECT_EQ(marks(), 0u);
  EXPECT_TRUE(s.jobs.empty());
  EXPECT_EQ(calls.oldest(), 0u);
}

}  // namespace
}  // namespace vx::test
