#include "e2e/hosted_studio.hpp"
#include "support/files.hpp"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace vx::e2e {

HostedStudio::HostedStudio(int port, std::filesystem::path pages)
    : server_(std::make_unique<httplib::Server>()), pages_(std::move(pages)) {
  // Routes are registered before binding, so they are in place as soon as the server listens.
  serve();
  if (port == 0) {
    // Port 0 asks for any free port; the returned port is zero or below when binding failed, which
    // is what listening_ records.
    port_ = server_->bind_to_any_port("127.0.0.1");
    listening_ = port_ > 0;
  } else {
    listening_ = server_->bind_to_port("127.0.0.1", port);
    port_ = port;
  }
  if (listening_) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

HostedStudio::~HostedStudio() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock before notifying, so a delayed or hanging health request and
    // a waiting action poll all return before stop() and join().
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void HostedStudio::serve() {
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    std::lock_guard lock(mutex_);
    log_.push_back(req.method + " " + req.path + " " + std::to_string(res.status));
  });
  server_->Get("/api/health", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // The request is counted and announced before any delay, so wait_health_requests sees it
    // arrive while the reply is still held back.
    ++health_requests_;
    changed_.notify_all();
    // The reply uses the mode captured on arrival. A Hang request released by set_health falls to
    // the default branch and answers 200.
    const Health mode = health_;
    if (mode == Health::Delayed) {
      changed_.wait_for(lock, delay_, [this] { return stopping_; });
    } else if (mode == Health::Hang) {
      changed_.wait_for(lock, 60s, [this] { return stopping_ || health_ != Health::Hang; });
    }
    switch (mode) {
      case Health::NotFound:
        res.status = 404;
        break;
      case Health::ServerError:
        res.status = 500;
        break;
      case Health::Unreachable:
        // Port 1 is one the engine never connects to: the probe fails at once.
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:1/api/health");
        break;
      default:
        res.status = 200;
    }
    res.set_content("{\"ok\":true}", "application/json");
  });

  // With cookie true the handler records the Cookie header it received and sets a session cookie.
  // Tests can then check whether a later dashboard visit sends that session back.
  auto page = [this](std::string file, bool cookie) {
    return [this, file = std::move(file), cookie](const httplib::Request& req,
                                                  httplib::Response& res) {
      if (cookie) {
        std::lock_guard lock(mutex_);
        dashboard_cookies_.push_back(req.get_header_value("Cookie"));
        res.set_header("Set-Cookie", "vx_session=signed-in; Max-Age=86400; Path=/");
      }
      res.set_content(test::slurp(pages_ / file), "text/html; charset=utf-8");
    };
  };
  server_->Get("/dashboard", page("dashboard.html", true));
  server_->Get("/frame", page("frame.html", false));
  server_->Get("/after", page("after.html", false));
  // Further test pages by name: /page/<name> serves <name>.html.
  server_->Get(R"(/page/([a-z0-9-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    // The pattern admits no dot or slash, so the name always maps to a file directly inside
    // pages_.
    const auto file = pages_ / (std::string(req.matches[1]) + ".html");
    if (!std::filesystem::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    res.set_content(test::slurp(file), "text/html; charset=utf-8");
  });

  server_->Post(R"(/report/([A-Za-z0-9-]+))", [this](const httplib::Request& req,
                                                     httplib::Response& res) {
    // The body is parsed without exceptions, so a malformed body is still stored as a report
    // instead of failing the request.
    Json body = Json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      reports_[req.matches[1]].push_back(std::move(body));
    }
    changed_.notify_all();
    res.set_content("ok", "text/plain");
  });

  server_->Get("/control/action", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string who = req.get_param_value("page");
    std::unique_lock lock(mutex_);
    auto& queue = actions_[who];
    // A short poll: a page that dies while its poll waits here must not take an action pushed
    // for the next page (the server cannot tell that the poller has gone).
    changed_.wait_for(lock, 200ms, [&] { return stopping_ || !queue.empty(); });
    // "none" is the answer when 200 ms pass with an empty queue.
    std::string action = "none";
    if (!queue.empty()) {
      action = std::move(queue.front());
      queue.pop_front();
    }
    // The boot page polls from the application's own origin.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(action, "text/plain");
  });
}

void HostedStudio::set_health(Health mode, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    health_ = mode;
    delay_ = delay;
  }
  changed_.notify_all();
}

int HostedStudio::health_requests() const {
  std::lock_guard lock(mutex_);
  return health_requests_;
}

bool HostedStudio::wait_health_requests(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count covers every health request since construction. Returns false if n is not reached
  // within the timeout.
  return changed_.wait_for(lock, timeout, [&] { return health_requests_ >= n; });
}

std::optional<Json> HostedStudio::wait_report(const std::string& name,
                                              std::chrono::milliseconds timeout,
                                              std::size_t index) {
  std::unique_lock lock(mutex_);
  const bool got = changed_.wait_for(lock, timeout, [&] {
    auto it = reports_.find(name);
    return it != reports_.end() && it->second.size() > index;
  });
  if (!got) return std::nullopt;
  // Report lists only grow, so an index that satisfied the wait is still valid here.
  return reports_[name][index];
}

std::size_t HostedStudio::report_count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = reports_.find(name);
  return it == reports_.end() ? 0 : it->second.size();
}

void HostedStudio::push_action(const std::string& page, const std::string& action) {
  {
    std::lock_guard lock(mutex_);
    // Each page name has its own queue; actions are handed out oldest first.
    actions_[page].push_back(action);
  }
  changed_.notify_all();
}

std::vector<std::string> HostedStudio::dashboard_cookies() const {
  std::lock_guard lock(mutex_);
  return dashboard_cookies_;
}

}  // namespace vx::e2e

namespace vx::e2e {

// Each entry reads as method, path and status, for example "GET /dashboard 200".
std::vector<std::string> HostedStudio::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace vx::e2e
