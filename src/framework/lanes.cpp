/*
 * Schedules each admitted call's task by lane. enter gives out arrival numbers and per-lane places
 * under one mutex, and ready later parks or starts the task. Each serial lane feeds its own worker
 * strictly by place through hand_over. Paths tasks run on the shared runtime once the writes
 * counted in their ticket are done, and a write is held back while a Paths call that arrived
 * earlier is still pending. ended and paths_ended are the completion callbacks that release what
 * waited on them, and shutdown drops whatever is still parked or waiting.
 */
#include "framework/lanes.hpp"

#include <utility>

namespace vx::framework {

namespace {

constexpr std::array<std::size_t, CallLanes::writing_lanes> writing = {
    static_cast<std::size_t>(Lane::Documents), static_cast<std::size_t>(Lane::Proxies)};

constexpr bool is_serial(Lane lane) {
  return static_cast<std::size_t>(lane) < CallLanes::serial_lanes;
}

}  // namespace

CallLanes::CallLanes(Runtime& runtime) : runtime_(runtime) {
  for (Serial& s : serial_) s.worker = std::make_unique<Runtime>(1, 0);
}

CallLanes::~CallLanes() {
  shutdown(0);
  // A Paths task on the runtime still refers to this.
  std::unique_lock lock(mutex_);
  paths_idle_.wait(lock, [this] { return paths_running_ == 0; });
}

CallLanes::Ticket CallLanes::enter(Placement placed, Reply* reply) {
  std::lock_guard lock(mutex_);
  Ticket t;
  t.lane = placed.lane;
  t.arrival = ++arrivals_;
  if (is_serial(t.lane)) {
    Serial& s = serial_[static_cast<std::size_t>(t.lane)];
    // Places start at 1 and hand_over takes them with no gap, so every entered serial call must
    // reach ready or its lane stalls behind the missing place.
    t.place = ++s.entered;
    t.writes = placed.access == Access::Writes;
    // Paths calls entered after this wait for this place to be done: after writes at places 2 and
    // 5 of Documents, a Paths call gets after[0] = 5 even while place 5 is still parked.
    if (t.writes) s.written = t.place;
  }
  if (t.lane == Lane::Paths) {
    for (std::size_t i = 0; i < writing_lanes; ++i) t.after[i] = serial_[writing[i]].written;
    // One end for the task itself; a call that reads until it answers adds one for its answer, and
    // the entry leaves paths_pending_ only when both have come.
    int ends = 1;
    if (placed.access == Access::ReadsUntilAnswered && reply && !stopping_) {
      ++ends;
      ++paths_running_;
      *reply = held_until_answered(std::move(*reply), [this, arrival = t.arrival] {
        paths_ended(arrival);
      });
    }
    paths_pending_.emplace(t.arrival, ends);
  }
  return t;
}

bool CallLanes::writes_done(const Ticket& t) const {
  for (std::size_t i = 0; i < writing_lanes; ++i)
    if (serial_[writing[i]].done < t.after[i]) return false;
  return true;
}

void CallLanes::ready(const Ticket& ticket, Task task) {
  // Tasks that cannot run any more answer their calls when they go, outside the lock.
  std::vector<Task> dropped;
  // dropped is declared before the lock, so a dropped task is destroyed only after the lock has
  // been released.
  std::unique_lock lock(mutex_);
  if (stopping_) {
    dropped.push_back(std::move(task));
  } else if (is_serial(ticket.lane)) {
    const auto index = static_cast<std::size_t>(ticket.lane);
    serial_[index].parked.emplace(ticket.place,
                                  Serial::Parked{std::move(task), ticket.arrival, ticket.writes});
    hand_over(serial_[index], index);
  } else if (ticket.lane == Lane::Paths && !writes_done(ticket)) {
    waiting_.push_back(Waiting{ticket, std::move(task)});
  } else if (ticket.lane == Lane::Paths) {
    lock.unlock();
    start_paths(ticket, std::move(task));
  } else {
    lock.unlock();
    (void)runtime_.spawn(std::move(task));  // a runtime that has stopped answers the call
  }
}

// Hands parked tasks to the worker in place order, stopping at the first gap or at a write held
// back by an earlier Paths call; the held write and everything behind it stay parked until
// paths_ended calls this again.
void CallLanes::hand_over(Serial& lane, std::size_t index) {
  // Under the lock, so the worker's queue takes the places in their order.
  for (auto it = lane.parked.begin(); it != lane.parked.end() && it->first == lane.handed + 1;
       it = lane.parked.erase(it)) {
    // A write waits for the Paths calls that arrived before it.
    if (it->second.writes && !paths_pending_.empty() &&
        paths_pending_.begin()->first < it->second.arrival)
      return;
    ++lane.handed;
    Task run = [this, index, task = std::move(it->second.task)]() mutable {
      task();
      // The task is destroyed before ended runs, so what it holds is released before the lane's
      // done count moves on and waiting Paths calls start.
      task = nullptr;
      ended(index);
    };
    (void)lane.worker->spawn(std::move(run));  // a worker that has stopped answers the call
  }
}

// paths_running_ is raised before the spawn, so the guard's paths_ended, which lowers it, can
// never run first.
void CallLanes::start_paths(const Ticket& ticket, Task task) {
  // Lets the later writes go however the task goes: run, or dropped unrun by a runtime that
  // has stopped.
  struct Ends {
    Ends(CallLanes* l, std::uint64_t a) : lanes(l), arrival(a) {}
    // Moving empties the source, so only the last holder reports the end, exactly once.
    Ends(Ends&& o) noexcept : lanes(std::exchange(o.lanes, nullptr)), arrival(o.arrival) {}
    ~Ends() {
      if (lanes) lanes->paths_ended(arrival);
    }
    CallLanes* lanes;
    std::uint64_t arrival;
  };
  {
    std::lock_guard lock(mutex_);
    ++paths_running_;
  }
  (void)runtime_.spawn([ends = Ends(this, ticket.arrival), task = std::move(task)]() mutable {
    task();
  });
}

void CallLanes::paths_ended(std::uint64_t arrival) {
  std::lock_guard lock(mutex_);
  if (auto it = paths_pending_.find(arrival); it != paths_pending_.end() && --it->second == 0)
    paths_pending_.erase(it);
  for (std::size_t i : writing) hand_over(serial_[i], i);
  --paths_running_;
  paths_idle_.notify_all();
}

void CallLanes::ended(std::size_t index) {
  std::vector<Waiting> now;
  {
    std::lock_guard lock(mutex_);
    ++serial_[index].done;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (writes_done(it->ticket)) {
        now.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping_) return;  // shutdown has taken what waited
  }
  for (Waiting& w : now) start_paths(w.ticket, std::move(w.task));
}

void CallLanes::shutdown(int grace_ms) {
  std::vector<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Serial& s : serial_)
      for (auto& [place, parked] : s.parked) dropped.push_back(std::move(parked.task));
    for (Waiting& w : waiting_) dropped.push_back(std::move(w.task));
    for (Serial& s : serial_) s.parked.clear();
    waiting_.clear();
  }
  dropped.clear();
  for (Serial& s : serial_) s.worker->shutdown(grace_ms);
}

}  // namespace vx::framework
