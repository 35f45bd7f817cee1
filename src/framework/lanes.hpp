#pragma once
// When an admitted call runs: order where the page can see it, and nowhere else. Each command
// of the table names its lane; the framework's own commands have theirs.
//
// - Documents (the project file, library documents, recordings), Secrets (the credential store),
//   Proxies (the proxy folder) and Framework are each one serial worker: their calls are
//   parsed, bound and run one at a time in the order they arrived, so a call sees the effects
//   of every earlier call of its lane, also one sent by a page that has gone away since.
// - Paths: a call that reads paths anywhere (`paths_exist`, `proxy_key`, the start of every
//   asynchronous command that takes a path) runs once every earlier write of the lanes that
//   write files (Documents, Proxies) has ended, so a recording just saved is there to probe;
//   then at once on the runtime, beside the others. It does not wait for earlier reads; a
//   write that arrives after it waits until it has run (or, asynchronous, has started; a
//   call that reads the files until it answers, until it has answered or its body has
//   released the call's hold: a probe of a file outside the data folder, which no write of
//   these lanes changes, lets them go before FFmpeg starts).
// - Cancel and Free run at once on the runtime. A cancel waits for no one: it reaches a job
//   whose call arrived before it and has not started by the calls' arrival numbers.
// - No lane waits for Secrets: a secret call held by the credential store's prompt holds up
//   only the secret calls behind it.
// The framework's commands are handed to the main thread from their lane, in their order.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/command.hpp"
#include "lib/runtime.hpp"

namespace vx::framework {

class CallLanes {
 public:
  using Task = Runtime::Task;
  static constexpr std::size_t serial_lanes = 4;  // Documents, Secrets, Proxies, Framework
  static constexpr std::size_t writing_lanes = 2;  // Documents, Proxies: what Paths waits for

  struct Ticket {
    Lane lane = Lane::Free;
    std::uint64_t arrival = 0;  // 1, 2, … across all lanes, in the order the calls arrived
    std::uint64_t place = 0;    // 1, 2, … in a serial lane
    bool writes = false;
    std::array<std::uint64_t, writing_lanes> after{};  // Paths: the writes it waits for
  };

  // Tasks of Paths, Cancel and Free run on `runtime`, which outlives this.
  explicit CallLanes(Runtime& runtime);
  ~CallLanes();
  CallLanes(const CallLanes&) = delete;
  CallLanes& operator=(const CallLanes&) = delete;

  // A call has arrived: its place. Called in arrival order, from one thread. A call that
  // reads until it answers has its `reply` turned into one whose answer, or the release of
  // its hold (Reply::hold), ends the call here.
  Ticket enter(Placement placed, Reply* reply = nullptr);
  // The call's work, once it can be done (its body is in); from any thread, in any order. A
  // serial lane runs its tasks in the order of their places, waiting for a missing one.
  void ready(const Ticket& ticket, Task task);
  // Takes no more tasks; waits up to `grace_ms` for running ones. What waits is dropped.
  void shutdown(int grace_ms);

 private:
  struct Serial {
    std::unique_ptr<Runtime> worker;
    std::uint64_t entered = 0;  // places given
    std::uint64_t written = 0;  // the place of the last write given
    std::uint64_t handed = 0;   // places handed to the worker
    std::uint64_t done = 0;     // places ended
    struct Parked {
      Task task;
      std::uint64_t arrival;
      bool writes;
    };
    std::map<std::uint64_t, Parked> parked;  // by place
  };
  struct Waiting {
    Ticket ticket;
    Task task;
  };
  bool writes_done(const Ticket& t) const;
  void hand_over(Serial& lane, std::size_t index);
  void ended(std::size_t index);
  void start_paths(const Ticket& ticket, Task task);
  void paths_ended(std::uint64_t arrival);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::array<Serial, serial_lanes> serial_;
  std::vector<Waiting> waiting_;  // Paths calls whose writes are not all done
  // Arrivals of the Paths calls that have not ended, with what they still wait for: the task,
  // and the answer of a call that reads until it answers.
  std::map<std::uint64_t, int> paths_pending_;
  // Paths tasks given to the runtime, and answers still to come, that refer to this.
  std::size_t paths_running_ = 0;
  std::condition_variable paths_idle_;
  std::uint64_t arrivals_ = 0;
  bool stopping_ = false;
};

}  // namespace vx::framework
