#pragma once
// The real program as a child process, with its own HOME and XDG folders under a test folder.
// Its "vx-e2e {json}" lines on standard output (start-up steps, dispatched calls, the boot page
// observer's reports) are collected as records; standard error as lines.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace vx::e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Exit {
  std::optional<int> code;
  std::optional<int> signal;
};

class Program {
 public:
  // Starts `exe` with HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME under `root`;
  // `extra_env` are further NAME=VALUE settings ("-NAME" removes NAME).
  Program(const std::filesystem::path& exe, const std::filesystem::path& root,
          std::vector<std::string> extra_env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return child_ != nullptr; }
  const std::string& start_error() const { return start_error_; }

  // The first record (after `from`) that satisfies `match`, waiting for it; its index in `index`.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout = 60s, std::size_t from = 0,
                               std::size_t* index = nullptr);
  // The data of the observer's first report of `kind` whose data satisfies `match`.
  std::optional<Json> wait_report(const std::string& kind,
                                  const std::function<bool(const Json&)>& match = {},
                                  std::chrono::milliseconds timeout = 60s);
  std::vector<Json> records() const;
  std::vector<Json> reports(const std::string& kind) const;
  std::vector<std::string> traces(const std::string& step) const;
  std::vector<std::string> stderr_lines() const;
  // Standard output lines that are not records (the pages' console messages).
  std::vector<std::string> other_output() const;
  // Everything the program said, for whoever reads a failed test.
  void print_output(std::ostream& out) const;

  std::optional<Exit> wait_exit(std::chrono::milliseconds timeout = 60s);
  void kill();
  // Sends `sig` to the program (the env in front of it has exec'd it, so the pid is the program's).
  void signal(int sig);

 private:
  void read_events();

  platform::ChildHandle child_;
  std::string start_error_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> records_;
  std::vector<std::string> stderr_;
  std::vector<std::string> other_;
  std::optional<Exit> exit_;
};

// What to tell the user when no window can open here (no display is named, or the X display
// named does not answer), so that a test fails at once instead of waiting for pages.
std::optional<std::string> missing_display();

// The data of an observer report record ({"report":{"kind":…,"data":…}}), or null.
const Json& report_data(const Json& record);

}  // namespace vx::e2e
