#pragma once
// A loopback server that plays the hosted studio for the real program: "/api/health" in the
// mode a test sets, "/dashboard" and its helper pages, "/report/<name>" where the pages post
// their findings, and "/control/action?page=<page>", a long poll through which a test asks a
// page to do something.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vx::e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

enum class Health {
  Ok,           // 200 at once
  Delayed,      // 200 after the set delay
  NotFound,     // 404
  ServerError,  // 500
  Hang,         // no answer until the mode changes or the server stops
  Unreachable,  // a redirect to a port the engine refuses to connect to: fails at once
};

class HostedStudio {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port); the pages come from `pages`
  // (dashboard.html, frame.html, ...; /page/<name> serves any <name>.html there).
  HostedStudio(int port, std::filesystem::path pages);
  ~HostedStudio();
  HostedStudio(const HostedStudio&) = delete;
  HostedStudio& operator=(const HostedStudio&) = delete;

  bool listening() const { return listening_; }
  int port() const { return port_; }

  void set_health(Health mode, std::chrono::milliseconds delay = 0ms);
  int health_requests() const;
  // Waits until at least `n` health requests have arrived.
  bool wait_health_requests(int n, std::chrono::milliseconds timeout = 30s);

  // The first report named `name` (the `index`-th when several arrive), once it is there.
  std::optional<Json> wait_report(const std::string& name, std::chrono::milliseconds timeout = 60s,
                                  std::size_t index = 0);
  std::size_t report_count(const std::string& name) const;

  // The next action the page polling as `page` receives.
  void push_action(const std::string& page, const std::string& action);

  // "METHOD path status" of every request served, in order.
  std::vector<std::string> log() const;

  // The Cookie headers the dashboard requests carried, in order.
  std::vector<std::string> dashboard_cookies() const;

 private:
  void serve();

  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path pages_;
  std::thread thread_;
  bool listening_ = false;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Health health_ = Health::Ok;
  std::chrono::milliseconds delay_{0};
  int health_requests_ = 0;
  std::map<std::string, std::vector<Json>> reports_;
  std::map<std::string, std::deque<std::string>> actions_;
  std::vector<std::string> dashboard_cookies_;
  std::vector<std::string> log_;
};

}  // namespace vx::e2e
