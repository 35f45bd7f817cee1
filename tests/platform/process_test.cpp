// The POSIX spawner, driven with small shell programs.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vx::platform {
namespace {

using Kind = ChildEvent::Kind;
using namespace std::chrono_literals;

CommandLine sh(std::string script) { return CommandLine{"/bin/sh", {"-c", std::move(script)}}; }

ChildHandle start(const CommandLine& cmd) {
  auto c = spawn_child(cmd);
  EXPECT_TRUE(c) << c.error();
  return c ? *c : nullptr;
}

std::vector<ChildEvent> drain(const ChildHandle& c) {
  std::vector<ChildEvent> all;
  while (auto e = c->next_event()) all.push_back(std::move(*e));
  return all;
}

// Drains on another thread, so that a child that never ends fails the test instead of hanging it.
std::vector<ChildEvent> drain_within(const ChildHandle& c, std::chrono::seconds limit = 60s) {
  auto f = std::async(std::launch::async, [c] { return drain(c); });
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the child's events did not end";
    c->kill();
  }
  return f.get();
}

std::vector<std::string> texts(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

using test::eventually;

TEST(Spawner, ReportsLinesWithoutTheirEndingsAndTerminationLast) {
  auto c = start(sh("printf 'a\\r\\nb\\n\\nc'; printf 'e1\\r\\ne2' >&2; exit 0"));
  const auto events = drain_within(c);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(texts(events, Kind::Stdout), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(texts(events, Kind::Stderr), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  EXPECT_EQ(events.back().code, 0);
  EXPECT_FALSE(c->next_event().has_value());
}

TEST(Spawner, TerminationComesAfterEveryLine) {
  auto c = start(CommandLine{"/usr/bin/seq", {"1", "20000"}});
  const auto events = drain_within(c);
  const auto lines = texts(events, Kind::Stdout);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines.back(), "20000");
  EXPECT_EQ(events.back().kind, Kind::Terminated);
}

TEST(Spawner, ExitCodeAndSignal) {
  struct Case {
    std::string script;
    std::optional<std::int32_t> code, signal;
  };
  for (const Case& k : {Case{"exit 0", 0, std::nullopt}, Case{"exit 3", 3, std::nullopt},
                        Case{"kill -TERM $$", std::nullopt, 15}}) {
    auto c = start(sh(k.script));
    const auto events = drain_within(c);
    ASSERT_FALSE(events.empty()) << k.script;
    EXPECT_EQ(events.back().code, k.code) << k.script;
    EXPECT_EQ(events.back().signal, k.signal) << k.script;
  }
}

TEST(Spawner, CapsLinesSoCarriageReturnOutputStaysBounded) {
  struct Case {
    std::string script;
    std::size_t total;
  };
  // Only carriage returns, as FFmpeg's statistics; and one long line that does end.
  for (const Case& k : {Case{"head -c 3000000 /dev/zero | tr '\\0' '\\r'", 3000000},
                        Case{"head -c 2621440 /dev/zero | tr '\\0' x; echo", 2621440}}) {
    auto c = start(sh(k.script));
    const auto lines = texts(drain_within(c), Kind::Stdout);
    std::size_t total = 0;
    for (const auto& l : lines) {
      EXPECT_LE(l.size(), kMaxLineBytes);
      total += l.size();
    }
    EXPECT_EQ(total, k.total) << k.script;
    EXPECT_EQ(lines.size(), (k.total + kMaxLineBytes - 1) / kMaxLineBytes) << k.script;
  }
}

TEST(Spawner, StandardInputIsTheNullDevice) {
  // `cat` would wait for ever on an inherited terminal or pipe.
  auto c = start(sh("cat; readlink /proc/self/fd/0"));
  EXPECT_EQ(texts(drain_within(c), Kind::Stdout), (std::vector<std::string>{"/dev/null"}));
}

TEST(Spawner, KillEndsTheChildAndIsHarmlessAfterwards) {
  auto c = start(CommandLine{"/bin/sleep", {"600"}});
  ASSERT_TRUE(c->kill());
  const auto events = drain_within(c);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  EXPECT_EQ(events.back().code, std::nullopt);
  EXPECT_EQ(events.back().signal, 9);
  EXPECT_TRUE(c->kill());
}

TEST(Spawner, KillOfAnEndedChildLeavesOthersAlone) {
  auto ended = start(sh("exit 0"));
  drain_within(ended);
  auto ticking = start(sh("while :; do echo tick; sleep 0.05; done"));
  ASSERT_TRUE(ended->kill());
  // Still alive after the other child's kill: it keeps ticking.
  for (int i = 0; i < 3; ++i) {
    auto e = ticking->next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "tick");
  }
  ticking->kill();
  EXPECT_EQ(drain_within(ticking).back().signal, 9);
}

TEST(Spawner, ReleasedChildRunsOnIsDrainedAndReaped) {
  test::TempDir dir;
  const auto flag = dir / "done";
  std::int64_t pid = 0;
  {
    // Far more output than a pipe holds: it only finishes when its output is still read.
    auto c = start(sh("seq 1 200000 && echo done > '" + flag.native() + "'"));
    pid = c->pid();
  }
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(flag); }));
  // No zombie left behind: a zombie keeps its /proc entry.
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc); }));
}

std::string link_of(std::int64_t pid, int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd),
                                       ec)
      .native();
}

TEST(Spawner, ChildrenNeverHoldEachOthersPipes) {
  auto a = start(CommandLine{"/bin/sleep", {"600"}});
  auto b = start(CommandLine{"/bin/sleep", {"600"}});
  const std::set<std::string> a_pipes = {link_of(a->pid(), 1), link_of(a->pid(), 2)};
  for (const auto& p : a_pipes) EXPECT_TRUE(p.starts_with("pipe:")) << p;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(b->pid()) + "/fd", ec)) {
    std::error_code lec;
    const auto target = std::filesystem::read_symlink(e.path(), lec).native();
    EXPECT_FALSE(a_pipes.contains(target)) << e.path() << " -> " << target;
  }
  EXPECT_FALSE(ec) << ec.message();
  // So `a` ends (its readers see the end of its pipes) while `b` still runs.
  a->kill();
  EXPECT_EQ(drain_within(a).back().signal, 9);
  b->kill();
  drain_within(b);
}

// A folder passed to a child is open in it under the same number; no other child holds it.
TEST(Spawner, APassedFolderReachesThatChildAlone) {
  test::TempDir dir;
  auto folder = DirHandle::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text;
  const std::string script = "echo written > '" + folder->child_path("file") + "'";
  CommandLine passed = sh(script);
  passed.pass(*folder);
  const auto with = drain_within(start(passed));
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with.back().code, 0);
  EXPECT_EQ(test::slurp(dir / "file"), "written\n");

  std::filesystem::remove(dir / "file");
  const auto without = drain_within(start(sh(script)));
  ASSERT_FALSE(without.empty());
  EXPECT_NE(without.back().code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
}

TEST(Spawner, StartFailuresCarryTheSystemText) {
  test::TempDir dir;
  const auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    CommandLine cmd;
    std::string text;
  };
  for (const Case& k : {
           Case{{dir / "missing", {}}, "No such file or directory (os error 2)"},
           Case{{plain, {}}, "Permission denied (os error 13)"},
           Case{{"/bin/echo", {std::string("a\0b", 3)}}, "Invalid argument (os error 22)"},
       }) {
    auto c = spawn_child(k.cmd);
    ASSERT_FALSE(c) << k.cmd.program;
    EXPECT_EQ(c.error(), k.text);
  }
}

TEST(Spawner, SidecarCommandNamesTheFileInTheResourceFolderOnly) {
  auto cmd = sidecar_command("/opt/vexa", "ffmpeg");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, std::filesystem::path("/opt/vexa/ffmpeg"));
  EXPECT_TRUE(cmd->args.empty());
  EXPECT_FALSE(sidecar_command("", "ffmpeg"));
  EXPECT_FALSE(sidecar_command("/opt/vexa", "../bin/ffmpeg"));
}

TEST(Spawner, TheBuildPlacesTheSidecarBesideTheProgram) {
  auto cmd = sidecar_command(VX_BINARY_DIR, "ffmpeg");
  ASSERT_TRUE(cmd);
  cmd->add_arg("-version");
  auto done = run_child_to_completion(*cmd);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->code, 0);
  EXPECT_TRUE(done->stdout_text.starts_with("ffmpeg version ")) << done->stdout_text;
}

// The data limit each child gets, as its own /proc/self/limits shows it: the sidecar runs
// under half the machine's memory, a lower limit is taken as given, none leaves the program's
// own, and a limit the program already has below the child's stays.
TEST(Spawner, EachChildRunsUnderItsMemoryLimit) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &own), 0);
  const auto text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v); };
  const auto limits = [](const CommandLine& cmd) {
    auto done = run_child_to_completion(cmd);
    EXPECT_TRUE(done) << done.error();
    std::istringstream lines(done ? done->stdout_text : "");
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("Max data size")) {
        std::istringstream fields(line.substr(13));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
      }
    return std::string("no data line");
  };
  const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  ASSERT_TRUE(sidecar_memory_limit());
  EXPECT_EQ(*sidecar_memory_limit(), physical / 2 / 4096 * 4096);

  auto ffmpeg = sidecar_command(VX_BINARY_DIR, "ffmpeg");
  ASSERT_TRUE(ffmpeg);
  EXPECT_EQ(ffmpeg->memory_limit, sidecar_memory_limit());
  ffmpeg->add_args(std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-f", "data", "-i",
                                            "file:/proc/self/limits", "-map", "0", "-c", "copy",
                                            "-f", "data", "-"});
  const std::string half = std::to_string(*sidecar_memory_limit());
  EXPECT_EQ(limits(*ffmpeg), half + " " + half);
  ffmpeg->memory_limit = 256 << 20;
  EXPECT_EQ(limits(*ffmpeg), "268435456 268435456");

  CommandLine cat = CommandLine{"/bin/cat", {"/proc/self/limits"}};
  EXPECT_EQ(limits(cat), text(own.rlim_cur) + " " + text(own.rlim_max));
  // A shell that lowered its own limit first: the child's larger one does not raise it.
  CommandLine lowered = sh("ulimit -d 131072 && exec cat /proc/self/limits");
  lowered.memory_limit = 256 << 20;
  EXPECT_EQ(limits(lowered), "134217728 134217728");
}

TEST(Spawner, RunToCompletionCapturesBothStreamsLineByLine) {
  auto done = run_child_to_completion(sh("printf 'a\\r\\nb'; printf 'e' >&2; exit 2"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->code, 2);
  EXPECT_EQ(done->stdout_text, "a\nb\n");
  EXPECT_EQ(done->stderr_text, "e\n");
  auto missing = run_child_to_completion(CommandLine{"/nonexistent/program", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Spawner, RunToCompletionKillsWhatPassesItsLimit) {
  test::TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto ffmpeg = sidecar_command(VX_BINARY_DIR, "ffmpeg");
  ASSERT_TRUE(ffmpeg);
  ffmpeg->add_args(std::vector<std::string>{"-hide_banner", "-i", "file:" + fifo.native()});
  struct Case {
    CommandLine cmd;
    std::chrono::milliseconds limit;
    std::string text;
  };
  // FFmpeg blocked opening a FIFO ignores SIGTERM: the kill has to end it all the same.
  for (const Case& k : {Case{CommandLine{"/bin/sleep", {"600"}}, 300ms, "no answer within 300 ms"},
                        Case{*ffmpeg, 1000ms, "no answer within 1 second"},
                        Case{*ffmpeg, 2000ms, "no answer within 2 seconds"}}) {
    const auto begun = std::chrono::steady_clock::now();
    auto done = run_child_to_completion(k.cmd, k.limit);
    ASSERT_FALSE(done) << k.cmd.program;
    EXPECT_EQ(done.error(), k.text);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, k.limit + 5s);
    EXPECT_EQ(child_counts().running, 0u) << "the child outlived its limit";
  }
  auto quick = run_child_to_completion(sh("echo done"), 60s);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->stdout_text, "done\n");
}

// Holds every place with sleepers, so that the next spawns queue.
struct FullHouse {
  std::vector<ChildHandle> sleepers;
  FullHouse() {
    for (std::size_t i = 0; i < kMaxRunningChildren; ++i)
      if (auto c = spawn_child(CommandLine{"/bin/sleep", {"600"}},
                               SpawnWait{std::chrono::steady_clock::now() + 30s, {}}))
        sleepers.push_back(*c);
    EXPECT_EQ(sleepers.size(), kMaxRunningChildren);
  }
  void free_one() {
    end(sleepers.back());
    sleepers.pop_back();
  }
  ~FullHouse() {
    for (const auto& c : sleepers) end(c);
  }
  static void end(const ChildHandle& c) {
    (void)c->kill();
    while (c->next_event()) {
    }
  }
};

TEST(Spawner, ABoundedNumberRunsAndABoundedQueueWaits) {
  {
    FullHouse house;
    EXPECT_EQ(child_counts().running, kMaxRunningChildren);
    const CommandLine quick{"/bin/true", {}};

    // A wait with a deadline, and one that is stopped, give up with their own texts.
    auto late = spawn_child(quick, SpawnWait{std::chrono::steady_clock::now() + 200ms, {}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), kNoPlaceInTime);
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] {
      return spawn_child(quick, SpawnWait{std::nullopt, stop.get_token()});
    });
    ASSERT_TRUE(eventually([] { return child_counts().waiting == 1; }));
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    auto s = stopped.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), kStoppedWaiting);

    // The queue fills up; one more is refused at once; each freed place starts a waiter.
    std::vector<std::future<Result<ChildHandle>>> queued;
    for (std::size_t i = 0; i < kMaxWaitingSpawns; ++i)
      queued.push_back(std::async(std::launch::async, [&] { return spawn_child(quick); }));
    ASSERT_TRUE(eventually([] { return child_counts().waiting == kMaxWaitingSpawns; }));
    auto refused = spawn_child(quick);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kTooManyChildren);
    house.free_one();
    ASSERT_TRUE(eventually([] { return child_counts().waiting < kMaxWaitingSpawns; }, 10s));
    EXPECT_LE(child_counts().running, kMaxRunningChildren);
    while (!house.sleepers.empty()) house.free_one();
    for (auto& q : queued) {
      ASSERT_EQ(q.wait_for(30s), std::future_status::ready);
      auto c = q.get();
      ASSERT_TRUE(c) << c.error();
      drain_within(*c);
    }
  }
  EXPECT_TRUE(eventually([] { return child_counts().running == 0; }, 10s));
  EXPECT_EQ(child_counts().waiting, 0u);
}

// A job cancelled before its spawn asks for a place starts nothing, even with every place free.
TEST(Spawner, AStoppedSpawnStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  auto c = spawn_child(CommandLine{"/bin/sleep", {"600"}}, SpawnWait{std::nullopt, stop.get_token()});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), kStoppedWaiting);
  EXPECT_EQ(child_counts().running, 0u);
}

// Ends every child, released ones too, and starts no new one: run in a process of its own.
int kill_all_then_report() {
  auto held = spawn_child(CommandLine{"/bin/sleep", {"600"}});
  auto released = spawn_child(CommandLine{"/bin/sleep", {"600"}});
  if (!held || !released) return 2;
  const std::int64_t released_pid = (*released)->pid();
  released->reset();
  kill_all_children();
  std::vector<ChildEvent> events;
  while (auto e = (*held)->next_event()) events.push_back(*e);
  if (events.empty() || events.back().signal != 9) return 3;
  const auto proc = std::filesystem::path("/proc") / std::to_string(released_pid);
  if (!eventually([&] { return !std::filesystem::exists(proc); })) return 4;
  auto late = spawn_child(CommandLine{"/bin/true", {}});
  if (late || late.error() != "the program is shutting down") return 5;
  return 0;
}

TEST(SpawnerDeathTest, KillAllChildrenOnTheExitPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(kill_all_then_report()), testing::ExitedWithCode(0), "");
}

// Starts a child from a thread that ends at once, checks that the child outlives that thread,
// writes its pid to `pid_file` and kills itself: run in a process of its own.
int spawn_from_short_thread_then_die(const std::filesystem::path& pid_file) {
  std::int64_t pid = 0;
  std::thread([&] {
    if (auto c = spawn_child(CommandLine{"/bin/sleep", {"600"}})) pid = (*c)->pid();
  }).join();
  if (pid == 0) return 2;
  std::this_thread::sleep_for(300ms);
  if (!test::process_alive(pid)) return 3;  // the parent-death signal fired with the thread
  std::ofstream(pid_file) << pid;
  std::raise(SIGKILL);
  return 4;
}

TEST(SpawnerDeathTest, NoChildOutlivesAProgramKilledOutright) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  // The death test runs this body again in a new process: it writes where the parent reads.
  constexpr const char* where = "VX_TEST_ORPHAN_PID_FILE";
  if (!std::getenv(where)) ::setenv(where, (dir / "pid").c_str(), 1);
  const std::filesystem::path pid_file = std::getenv(where);
  EXPECT_EXIT(std::exit(spawn_from_short_thread_then_die(pid_file)),
              testing::KilledBySignal(SIGKILL), "");
  std::ifstream in(pid_file);
  std::int64_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return !test::process_alive(pid); }, 10s))
      << "the child " << pid << " outlived the program that started it";
  if (test::process_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
}  // namespace vx::platform
