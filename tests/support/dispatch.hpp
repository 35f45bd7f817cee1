#pragma once
// Drives commands through dispatch_command the way the bridge does, headless.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "export/job_state.hpp"
#include "lib/dispatch.hpp"
#include "proxy/job_state.hpp"
#include "support/headless_app.hpp"

namespace vx::test {

struct Answer {
  bool ok = false;
  std::string body;  // JSON text on success, the error text on failure
};

// One pending reply, awaited from the test thread.
class PendingReply {
 public:
  Reply channel() {
    return Reply([s = state_](bool ok, std::string body) {
      std::lock_guard lock(s->mutex);
      s->answer = Answer{ok, std::move(body)};
      ++s->count;
      s->cv.notify_all();
    });
  }
  bool done() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer.has_value();
  }
  int count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    int count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A headless application with its folders under `root`, the job states and a runtime.
class Harness {
 public:
  explicit Harness(const std::filesystem::path& root,
                   std::filesystem::path resource_dir = std::filesystem::path(VX_BINARY_DIR))
      : app(root / "data" / "com.vexa.studio", std::move(resource_dir), root / "tmp") {
    std::filesystem::create_directories(root / "tmp");
  }

  Injected injected() { return Injected{&app, &runtime, &states}; }

  // Dispatches and waits for the reply; nullopt when the name is not a command.
  std::optional<Answer> call(const std::string& name, const json::Value& args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    PendingReply pending;
    if (!dispatch_command(command_table(), Call{name, Payload{args}, pending.channel()}, injected()))
      return std::nullopt;
    return pending.wait(timeout);
  }
  std::optional<Answer> call_bytes(const std::string& name, std::vector<std::uint8_t> bytes) {
    PendingReply pending;
    if (!dispatch_command(command_table(), Call{name, Payload{std::move(bytes)}, pending.channel()}, injected()))
      return std::nullopt;
    return pending.wait();
  }

  HeadlessApp app;
  ProxyProcs procs;
  ExportProc proc;
  JobStates states = JobStates{}.add(procs).add(proc);
  Runtime runtime;
};

}  // namespace vx::test
