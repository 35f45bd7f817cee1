// The POSIX spawner: one long-lived thread that forks, close-on-exec pipes, two reader threads
// and one waiter thread per child, and a registry of live children for the exit path.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "platform/fs.hpp"
#include "platform/memory.hpp"

extern char** environ;

namespace vx::platform {

namespace {

// What the readers, the waiter and the handle share. It outlives the handle while the child
// runs, so a released child is still drained and reaped.
struct Shared {
  std::mutex mutex;  // guards the event fields
  std::condition_variable cv;
  std::deque<ChildEvent> events;
  int open_readers = 2;
  bool done = false;        // Terminated has been queued
  bool handed_out = false;  // ... and taken by next_event
  bool released = false;    // the handle is gone: output is drained and dropped

  std::mutex proc_mutex;  // guards pid/reaped: a kill never races the reaping of its pid
  pid_t pid = 0;
  bool reaped = false;
  const ChildGroup* group = nullptr;  // set before it is registered, never changed

  void push(ChildEvent e) {
    {
      std::lock_guard lock(mutex);
      if (released) return;
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }

  void push_line(ChildEvent::Kind kind, std::string_view line);

  Result<Null> kill() {
    std::lock_guard lock(proc_mutex);
    // Until it is reaped the pid is a zombie at worst and cannot belong to anyone else.
    if (reaped) return Null{};
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return fail(os_error_text(errno));
    return Null{};
  }
};

// Never destroyed: detached reader and waiter threads may still use it while the process exits.
struct Registry {
  std::mutex mutex;
  std::condition_variable_any freed;  // a child was reaped, or the program is closing
  std::vector<std::shared_ptr<Shared>> live;
  std::size_t waiting = 0;
  std::vector<const ChildGroup*> waiting_groups;  // of the waiting spawns that have one
  bool closing = false;

  std::size_t running_of(const ChildGroup* group) const {
    return static_cast<std::size_t>(
        std::count_if(live.begin(), live.end(), [&](const auto& s) { return s->group == group; }));
  }
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void unregister(const std::shared_ptr<Shared>& s) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    std::erase(r.live, s);
  }
  r.freed.notify_all();
}

// Queues the caller, under the registry lock, until fewer than the bound of children run.
Result<Null> wait_for_place(Registry& r, std::unique_lock<std::mutex>& lock,
                            const SpawnWait& wait) {
  const auto ready = [&] {
    return r.closing || (r.live.size() < kMaxRunningChildren &&
                         (!wait.group || r.running_of(wait.group) < wait.group_places));
  };
  // A job cancelled before its spawn starts nothing, place or not.
  if (wait.stop.stop_requested()) return fail(std::string(kStoppedWaiting));
  if (!ready()) {
    if (r.waiting >= kMaxWaitingSpawns) return fail(std::string(kTooManyChildren));
    ++r.waiting;
    if (wait.group) r.waiting_groups.push_back(wait.group);
    const bool placed = wait.deadline ? r.freed.wait_until(lock, wait.stop, *wait.deadline, ready)
                                      : r.freed.wait(lock, wait.stop, ready);
    --r.waiting;
    if (wait.group) r.waiting_groups.erase(std::ranges::find(r.waiting_groups, wait.group));
    if (!placed)
      return fail(std::string(wait.stop.stop_requested() ? kStoppedWaiting : kNoPlaceInTime));
  }
  if (r.closing) return fail("the program is shutting down");
  return Null{};
}

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const bool whole = ms % 1000 == 0;
  return "no answer within " + std::to_string(whole ? ms / 1000 : ms) +
         (whole ? (ms == 1000 ? " second" : " seconds") : " ms");
}

// A cut that does not split a UTF-8 sequence, unless the piece would become empty.
std::size_t piece_length(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  for (int back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max;
  return cut;
}

void Shared::push_line(ChildEvent::Kind kind, std::string_view line) {
  do {
    const std::size_t n = piece_length(line, kMaxLineBytes);
    push(ChildEvent{kind, std::string(line.substr(0, n)), std::nullopt, std::nullopt});
    line.remove_prefix(n);
  } while (!line.empty());
}

// Hands complete lines out of `pending` and keeps the unfinished rest (cut down to the cap).
void emit_lines(Shared& s, ChildEvent::Kind kind, std::string& pending, std::size_t scan_from,
                bool at_end) {
  std::size_t start = 0;
  for (std::size_t nl;
       (nl = pending.find('\n', std::max(start, scan_from))) != std::string::npos;) {
    std::size_t end = nl;
    if (end > start && pending[end - 1] == '\r') --end;
    s.push_line(kind, std::string_view(pending).substr(start, end - start));
    start = nl + 1;
  }
  while (pending.size() - start >= kMaxLineBytes) {
    const std::size_t n = piece_length(std::string_view(pending).substr(start), kMaxLineBytes);
    s.push_line(kind, std::string_view(pending).substr(start, n));
    start += n;
  }
  if (at_end && start < pending.size()) {
    s.push_line(kind, std::string_view(pending).substr(start));
    start = pending.size();
  }
  pending.erase(0, start);
}

void read_stream(std::shared_ptr<Shared> s, int fd, ChildEvent::Kind kind) {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->push(ChildEvent{ChildEvent::Kind::Error,
                         step_error("failed to read child output", os_error_text(errno)),
                         std::nullopt, std::nullopt});
      break;
    }
    if (n == 0) break;
    const std::size_t scan_from = pending.size();
    pending.append(buf, static_cast<std::size_t>(n));
    emit_lines(*s, kind, pending, scan_from, false);
  }
  emit_lines(*s, kind, pending, 0, true);
  ::close(fd);
  {
    std::lock_guard lock(s->mutex);
    --s->open_readers;
  }
  s->cv.notify_all();
}

void wait_child(std::shared_ptr<Shared> s) {
  // Wait without reaping: the pid stays ours until proc_mutex is held for the reap below.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  ChildEvent t{ChildEvent::Kind::Terminated, {}, std::nullopt, std::nullopt};
  {
    std::lock_guard lock(s->proc_mutex);
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(s->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    s->reaped = true;
    if (w == s->pid) {
      if (WIFEXITED(status))
        t.code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        t.signal = WTERMSIG(status);
    }
  }
  unregister(s);
  // Termination comes after every line of both streams.
  std::unique_lock lock(s->mutex);
  s->cv.wait(lock, [&] { return s->open_readers == 0; });
  if (!s->released) s->events.push_back(std::move(t));
  s->done = true;
  lock.unlock();
  s->cv.notify_all();
}

class ChildImpl final : public Child {
 public:
  explicit ChildImpl(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ~ChildImpl() override {
    std::lock_guard lock(s_->mutex);
    s_->released = true;
    s_->events.clear();
  }

  std::optional<ChildEvent> next_event() override {
    std::unique_lock lock(s_->mutex);
    if (s_->handed_out) return std::nullopt;
    s_->cv.wait(lock, [&] { return !s_->events.empty() || s_->done; });
    if (s_->events.empty()) return std::nullopt;
    ChildEvent e = std::move(s_->events.front());
    s_->events.pop_front();
    if (e.kind == ChildEvent::Kind::Terminated) s_->handed_out = true;
    return e;
  }

  bool wait_event(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(s_->mutex);
    return s_->cv.wait_until(lock, deadline, [&] {
      return s_->handed_out || !s_->events.empty() || s_->done;
    });
  }

  Result<Null> kill() override { return s_->kill(); }
  std::int64_t pid() const override { return s_->pid; }

 private:
  std::shared_ptr<Shared> s_;
};

// Close-on-exec from the start, and never on 0-2, which the child rewrites before exec.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    const int e = errno;
    ::close(fds[i]);
    if (moved < 0) {
      ::close(fds[1 - i]);
      errno = e;
      return false;
    }
    fds[i] = moved;
  }
  return true;
}

void close_pair(const int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

// What the spawner thread needs to start one child; everything is prepared by the caller, so the
// forked child only makes async-signal-safe calls.
struct SpawnRequest {
  const char* path;
  char* const* argv;
  int out_w, err_w;
  std::span<const int> kept;  // descriptors the child keeps, each above 2
  rlim_t memory_limit = RLIM_INFINITY;
  rlim_t stack_limit = RLIM_INFINITY;
  int rc = 0;  // 0, or the errno of the failed start
  pid_t pid = 0;
  bool done = false;
};

// Only lowered: a limit the program already has below `value` stays. 0 or the errno.
int lower_limit(int resource, rlim_t value) {
  struct rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return errno;
  limit.rlim_cur = std::min(limit.rlim_cur, value);
  limit.rlim_max = std::min(limit.rlim_max, value);
  return ::setrlimit(resource, &limit) != 0 ? errno : 0;
}

// In the forked child: the parent-death signal first, then the standard streams, the memory
// and stack limits, the OOM killer's preference, the usual signal dispositions and an empty
// mask, then the program. A failure before or in exec is reported through `report` as its
// errno.
[[noreturn]] void exec_child(const SpawnRequest& r, pid_t parent, int report) {
  int e = 0;
  // SIGKILL, because FFmpeg stuck opening a file ignores SIGTERM. Checked against the parent
  // afterwards: had the program died before prctl, nothing would ever send it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
  if (e == 0 && ::getppid() != parent) ::_exit(127);
  if (e == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) e = errno;
    else if (null_fd != 0 && (::dup2(null_fd, 0) < 0 || ::close(null_fd) != 0)) e = errno;
  }
  if (e == 0 && (::dup2(r.out_w, 1) < 0 || ::dup2(r.err_w, 2) < 0)) e = errno;
  // Close-on-exec in this process, so that no other child gets them; open in this child only.
  for (std::size_t i = 0; e == 0 && i < r.kept.size(); ++i)
    if (::fcntl(r.kept[i], F_SETFD, 0) != 0) e = errno;
  // RLIMIT_DATA rather than RLIMIT_AS: FFmpeg's address space runs gigabytes ahead of what it
  // uses (glibc reserves 64 MiB per malloc arena), so a bound on it refuses sound exports.
  if (e == 0 && r.memory_limit != RLIM_INFINITY) e = lower_limit(RLIMIT_DATA, r.memory_limit);
  if (e == 0 && r.stack_limit != RLIM_INFINITY) e = lower_limit(RLIMIT_STACK, r.stack_limit);
  if (e == 0) {
    // The child is the one to go when memory runs out, never the program with its window and
    // every other job. Best effort: without /proc the child runs all the same.
    const int adj = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (adj >= 0) {
      while (::write(adj, "1000", 4) < 0 && errno == EINTR) {
      }
      ::close(adj);
    }
  }
  if (e == 0) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(r.path, r.argv, environ);
    e = errno;
  }
  while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Forks every child from one thread that lives as long as the program. The parent-death signal
// belongs to the thread that forked, not to the process: a child forked by a worker would be
// killed when that worker ends, long before the program does.
class Spawner {
 public:
  // The errno of the failed start, or 0 with `r.pid` set.
  int spawn(SpawnRequest& r) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (const std::system_error&) {
        return EAGAIN;
      }
      started_ = true;
    }
    queue_.push_back(&r);
    cv_.notify_all();
    cv_.wait(lock, [&] { return r.done; });
    return r.rc;
  }

 private:
  [[noreturn]] void loop() {
    // Signals are handled elsewhere: none may run here, nor in a child before it resets them.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      SpawnRequest* r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      r->rc = fork_one(*r);
      lock.lock();
      r->done = true;
      cv_.notify_all();
    }
  }

  static int fork_one(SpawnRequest& r);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SpawnRequest*> queue_;
  bool started_ = false;
};

// Never destroyed, like the thread it runs.
Spawner& spawner() {
  static Spawner* s = new Spawner;
  return *s;
}

int Spawner::fork_one(SpawnRequest& r) {
  int report[2];
  if (!make_pipe(report)) return errno;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(r, parent, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fork_error;
  }
  // The report's write end closes with a successful exec: no bytes means the program runs.
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e != 0 ? e : ECHILD;
  }
  r.pid = pid;
  return 0;
}

bool start_thread(void (*fn)(std::shared_ptr<Shared>, int, ChildEvent::Kind),
                  const std::shared_ptr<Shared>& s, int fd, ChildEvent::Kind kind) {
  try {
    std::thread(fn, s, fd, kind).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Result<CommandLine> sidecar_command(const std::filesystem::path& resource_dir,
                                    std::string_view name) {
  if (resource_dir.empty()) return fail("unknown path");
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return fail("invalid sidecar name");
  return CommandLine{resource_dir / name, {}, {}, sidecar_memory_limit(), kSidecarStackBytes};
}

std::optional<std::uint64_t> sidecar_memory_limit() {
  const auto memory = machine_memory();
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (!memory || page_size <= 0) return std::nullopt;
  const auto page = static_cast<std::uint64_t>(page_size);
  return *memory / 2 / page * page;
}

namespace {

// The program and its arguments as exec wants them; `argv` points into `strings`.
struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<int> kept;  // the passed folders' descriptors
};

Result<std::unique_ptr<Argv>> make_argv(const CommandLine& cmd) {
  // A NUL would silently cut an argument short and change what it names.
  if (has_nul(cmd.program.native()) || std::any_of(cmd.args.begin(), cmd.args.end(),
                                                   [](const std::string& a) { return has_nul(a); }))
    return fail(os_error_text(EINVAL));
  auto a = std::make_unique<Argv>();
  a->strings.reserve(cmd.args.size() + 1);
  a->strings.push_back(cmd.program.native());
  a->strings.insert(a->strings.end(), cmd.args.begin(), cmd.args.end());
  a->argv.reserve(a->strings.size() + 1);
  for (auto& s : a->strings) a->argv.push_back(s.data());
  a->argv.push_back(nullptr);
  for (const DirHandle* folder : cmd.folders) {
    // 0-2 are the child's standard streams; a folder there would be replaced by them.
    if (!folder || folder->native() <= 2) return fail(os_error_text(EBADF));
    a->kept.push_back(folder->native());
  }
  return a;
}

}  // namespace

Result<Null> start_detached(const CommandLine& cmd) {
  auto args = make_argv(cmd);
  if (!args) return fail(std::move(args.error()));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // It holds none of our descriptors: no socket or pipe of ours outlives us in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attr);
  // Its own session, no signal blocked and the usual dispositions, whatever our threads set.
  // No parent-death signal either: it has to outlive us.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so success means the new program
  // is running.
  const int rc = ::posix_spawn(&pid, (*args)->strings[0].c_str(), &actions, &attr,
                               (*args)->argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return Null{};
}

std::int64_t current_pid() { return ::getpid(); }

Result<ChildHandle> spawn_child(const CommandLine& cmd, const SpawnWait& wait) {
  auto args = make_argv(cmd);
  if (!args) return fail(std::move(args.error()));
  auto& strings = (*args)->strings;
  auto& argv = (*args)->argv;

  auto s = std::make_shared<Shared>();
  int out[2], err[2];
  {
    Registry& r = registry();
    // Spawning under the registry lock: kill_all_children either sees this child or runs
    // before it and makes this spawn refuse.
    std::unique_lock lock(r.mutex);
    if (auto placed = wait_for_place(r, lock, wait); !placed) return fail(placed.error());
    // The pipes come once there is a place, so waiting callers hold no descriptors.
    if (!make_pipe(out)) return fail(os_error_text(errno));
    if (!make_pipe(err)) {
      const int e = errno;
      close_pair(out);
      return fail(os_error_text(e));
    }
    SpawnRequest request{strings[0].c_str(), argv.data(), out[1], err[1], (*args)->kept};
    if (cmd.memory_limit)
      request.memory_limit = std::min<rlim_t>(*cmd.memory_limit, RLIM_INFINITY - 1);
    if (cmd.stack_limit)
      request.stack_limit = std::min<rlim_t>(*cmd.stack_limit, RLIM_INFINITY - 1);
    const int rc = spawner().spawn(request);
    const pid_t pid = request.pid;
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      return fail(os_error_text(rc));
    }
    s->pid = pid;
    s->group = wait.group;
    r.live.push_back(s);
  }

  const bool out_ok = start_thread(read_stream, s, out[0], ChildEvent::Kind::Stdout);
  const bool err_ok = out_ok && start_thread(read_stream, s, err[0], ChildEvent::Kind::Stderr);
  bool wait_ok = false;
  if (err_ok) {
    try {
      std::thread(wait_child, s).detach();
      wait_ok = true;
    } catch (const std::system_error&) {
    }
  }
  if (!wait_ok) {
    // Could not watch the child: end it, let started readers finish, and reap it here.
    const int e = EAGAIN;
    if (!out_ok) ::close(out[0]);
    if (!err_ok) ::close(err[0]);
    {
      std::lock_guard lock(s->mutex);
      s->released = true;
      s->open_readers -= (out_ok ? 0 : 1) + (err_ok ? 0 : 1);
    }
    s->kill();
    wait_child(s);
    return fail(os_error_text(e));
  }
  return ChildHandle(std::make_shared<ChildImpl>(std::move(s)));
}

ChildCounts child_counts(const ChildGroup* group) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!group) return ChildCounts{r.live.size(), r.waiting};
  return ChildCounts{r.running_of(group),
                     static_cast<std::size_t>(std::ranges::count(r.waiting_groups, group))};
}

Result<Completed> run_child_to_completion(const CommandLine& cmd,
                                          std::optional<std::chrono::milliseconds> limit) {
  SpawnWait wait;
  if (limit) wait.deadline = std::chrono::steady_clock::now() + *limit;
  auto child = spawn_child(cmd, wait);
  if (!child) return fail(std::move(child.error()));
  Completed done;
  for (;;) {
    if (wait.deadline && !(*child)->wait_event(*wait.deadline)) {
      // Even SIGKILL-proof waits end with the kill: nothing is left behind to hold a place.
      (void)(*child)->kill();
      while ((*child)->next_event()) {
      }
      return fail(no_answer_text(*limit));
    }
    auto e = (*child)->next_event();
    if (!e) break;
    switch (e->kind) {
      case ChildEvent::Kind::Stdout:
        done.stdout_text.append(e->text).push_back('\n');
        break;
      case ChildEvent::Kind::Stderr:
        done.stderr_text.append(e->text).push_back('\n');
        break;
      case ChildEvent::Kind::Error:
        break;
      case ChildEvent::Kind::Terminated:
        done.code = e->code;
        done.signal = e->signal;
        break;
    }
  }
  return done;
}

void kill_all_children() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.closing = true;
    for (const auto& s : r.live) s->kill();
  }
  r.freed.notify_all();
}

}  // namespace vx::platform
