#pragma once
// The asynchronous runtime: one worker per logical processor, growing on demand into an elastic
// pool of at most 512 threads for bodies that block on children, network or dialogs.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {

class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  // Zero core threads: one per logical processor.
  explicit Runtime(std::size_t core_threads = 0, std::size_t blocking_threads = 512);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task; false once the runtime is shutting down, or when no thread can be started
  // and none is running (the task is then dropped, outside the runtime's lock).
  bool spawn(Task task);

  // Stops taking tasks and waits up to `grace_ms` for running ones to end. The runtime lives as
  // long as the process, so a thread still busy after that may go on until the process ends.
  void shutdown(int grace_ms = 2000);

  std::size_t thread_count() const;

 private:
  void worker_loop(bool core);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t core_threads_;
  std::size_t max_threads_;
  std::size_t live_ = 0;
  std::size_t waiting_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

// Tasks of one kind that run at most `limit` at a time: the others wait here, in arrival order,
// holding no thread, so a flood of them cannot take the runtime's threads from everything else.
class TaskLane {
 public:
  explicit TaskLane(std::size_t limit) : limit_(limit) {}
  TaskLane(const TaskLane&) = delete;
  TaskLane& operator=(const TaskLane&) = delete;

  // Runs `task` on `runtime` now or when a running one ends. False when the runtime refused it
  // (the task is then dropped, as Runtime::spawn drops it).
  bool spawn(Runtime& runtime, Runtime::Task task);

 private:
  class Ticket;
  struct Waiting {
    Runtime* runtime;
    Runtime::Task task;
  };
  // A task with this lane's turn has ended, or was dropped unrun.
  void finished(bool ran);

  std::mutex mutex_;
  std::size_t limit_;
  std::size_t running_ = 0;
  std::deque<Waiting> waiting_;
};

}  // namespace vx
