#include "lib/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace vx {

Runtime::Runtime(std::size_t core_threads, std::size_t blocking_threads)
    : core_threads_(core_threads ? core_threads
                                 : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      max_threads_(core_threads_ + blocking_threads) {}

Runtime::~Runtime() {
  // Threads refer to this object: it may not go away before the last one has ended.
  shutdown(0);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return live_ == 0; });
}

bool Runtime::spawn(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // Every queued task should find a thread at once: bodies block, so a busy pool must grow.
  if (waiting_ < queue_.size() && live_ < max_threads_) {
    const bool core = live_ < core_threads_;
    ++live_;
    try {
      // Detached: a thread that ends when idle leaves nothing behind; shutdown waits on `live_`.
      std::thread([this, core] { worker_loop(core); }).detach();
    } catch (const std::exception&) {  // std::system_error, or no memory for its state
      // No thread to be had (a process limit): the running ones take the task when they are
      // free, as when the pool is at its size; with none at all it is refused.
      --live_;
      if (live_ == 0) {
        Task refused = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();  // what the task owns (a reply channel) goes away outside the lock
        return false;
      }
      wake_.notify_one();
    }
  } else {
    wake_.notify_one();
  }
  return true;
}

void Runtime::worker_loop(bool core) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    bool got = wake_.wait_for(lock, std::chrono::seconds(10),
                              [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) {
      // Extra threads go away when idle; core threads only at shutdown.
      if (stopping_ || (!got && !core)) break;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --busy_;
    if (busy_ == 0) idle_.notify_all();
  }
  --live_;
  idle_.notify_all();
}

void Runtime::shutdown(int grace_ms) {
  std::deque<Task> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(queue_);
  wake_.notify_all();
  // Dropping a task answers its call; that must not run under the lock, which the answer may
  // need (a reply that asks the runtime anything would otherwise wait on itself).
  lock.unlock();
  dropped.clear();
  lock.lock();
  idle_.wait_for(lock, std::chrono::milliseconds(grace_ms), [this] { return live_ == 0; });
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

// A task holding one of the lane's turns; it gives the turn on when it is destroyed, run or not.
class TaskLane::Ticket {
 public:
  Ticket(TaskLane& lane, Runtime::Task task) : lane_(&lane), task_(std::move(task)) {}
  Ticket(Ticket&& o) noexcept
      : lane_(std::exchange(o.lane_, nullptr)), task_(std::move(o.task_)), ran_(o.ran_) {}
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket() {
    task_ = nullptr;  // what it owns goes before the next task starts
    if (lane_) lane_->finished(ran_);
  }
  void operator()() {
    task_();
    ran_ = true;
  }

 private:
  TaskLane* lane_;
  Runtime::Task task_;
  bool ran_ = false;
};

bool TaskLane::spawn(Runtime& runtime, Runtime::Task task) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      waiting_.push_back(Waiting{&runtime, std::move(task)});
      return true;
    }
    ++running_;
  }
  // Never under the lane's lock: a refused ticket gives its turn back through it.
  return runtime.spawn(Ticket(*this, std::move(task)));
}

void TaskLane::finished(bool ran) {
  std::unique_lock lock(mutex_);
  if (!ran) {
    // The runtime dropped the task (it is stopping, or has no thread at all): so it would the
    // waiting ones. They are dropped outside the lock, where their replies answer for them.
    --running_;
    std::deque<Waiting> dropped;
    dropped.swap(waiting_);
    lock.unlock();
    return;
  }
  if (waiting_.empty()) {
    --running_;
    return;
  }
  // The turn passes to the longest waiting task.
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  next.runtime->spawn(Ticket(*this, std::move(next.task)));
}

}  // namespace vx
