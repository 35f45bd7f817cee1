/*
 * Runs the program under /usr/bin/env with its own HOME and XDG folders, and a reader thread turns
 * each event of the child into state shared under one mutex. Standard output lines beginning
 * "vx-e2e " are parsed into JSON records, other output lines are kept as text, and the child's end
 * sets the exit. Every change wakes changed_, so wait_for, wait_report and wait_exit rescan under
 * the lock until their condition holds, the program has ended, or the timeout passes. The
 * accessors return copies taken under the lock.
 */
#include "e2e/program.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vx::e2e {

namespace {

// Why no window can open here, if none can: neither a Wayland display nor an X display is named
// (a local X display ":N" is also tried), and the program under test needs one.
std::optional<std::string> why_no_display() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A named Wayland display is accepted without checking that it answers.
  if (wayland && *wayland) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  const std::string d = display;
  // A display not starting with ":" (such as "host:0") is not a local socket, so it is not checked
  // and is assumed to work.
  if (!d.starts_with(":")) return std::nullopt;
  // Drops the colon and any screen suffix: ":1.0" has its dot at 2, length 1, giving "1"; ":99"
  // has none, so npos - 1 takes everything after the colon, "99".
  const std::string number = d.substr(1, d.find('.') - 1);
  const std::string socket_path = "/tmp/.X11-unix/X" + number;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Failing to create a socket does not count as a missing display.
  if (fd < 0) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most size - 1 bytes, so the zeroed last byte of addr always ends the path.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  if (reached) return std::nullopt;
  return "no X server answers on DISPLAY=" + d;
}

// A lasting null, so report_data can return a reference even for a record without data.
const Json null_json;

bool is_report(const Json& r, const std::string& kind) {
  // Checks that "report" is an object before value(), which would throw on another type.
  return r.is_object() && r.contains("report") && r["report"].is_object() &&
         r["report"].value("kind", std::string()) == kind;
}

}  // namespace

std::optional<std::string> missing_display() {
  auto why = why_no_display();
  if (!why) return std::nullopt;
  return "the end-to-end tests need a display (" + *why +
         "): run them under scripts/session, or through scripts/test";
}

const Json& report_data(const Json& record) {
  if (!record.is_object() || !record.contains("report")) return null_json;
  const Json& r = record["report"];
  return r.contains("data") ? r["data"] : null_json;
}

Program::Program(const std::filesystem::path& exe, const std::filesystem::path& root,
                 std::vector<std::string> extra_env) {
  // Every folder the variables below name exists before the program starts.
  for (const char* d : {"home", "data", "cache", "config"})
    std::filesystem::create_directories(root / d);
  platform::CommandLine cmd{"/usr/bin/env", {}};
  // Each "-NAME" becomes env's "-u NAME"; these options go before the assignments, as env needs
  // its options first.
  for (const auto& e : extra_env)
    if (e.starts_with("-")) cmd.add_arg("-u").add_arg(e.substr(1));
  cmd.add_arg("HOME=" + (root / "home").string())
      .add_arg("XDG_DATA_HOME=" + (root / "data").string())
      .add_arg("XDG_CACHE_HOME=" + (root / "cache").string())
      .add_arg("XDG_CONFIG_HOME=" + (root / "config").string());
  // Extra settings follow the defaults, so one naming HOME or an XDG variable replaces the
  // default.
  for (const auto& e : extra_env)
    if (!e.starts_with("-")) cmd.add_arg(e);
  cmd.add_arg(exe.string());
  auto child = platform::spawn_child(cmd);
  // On failure child_ stays null (started() is false) and no reader thread runs, so the destructor
  // neither kills nor joins anything.
  if (!child) {
    start_error_ = child.error();
    return;
  }
  child_ = *child;
  reader_ = std::thread([this] { read_events(); });
}

Program::~Program() {
  // Kills before joining: the reader thread ends only when the child's event stream does.
  kill();
  if (reader_.joinable()) reader_.join();
}

void Program::read_events() {
  constexpr std::string_view prefix = "vx-e2e ";
  while (auto e = child_->next_event()) {
    std::lock_guard lock(mutex_);
    using Kind = platform::ChildEvent::Kind;
    if (e->kind == Kind::Stdout && e->text.starts_with(prefix)) {
      // Parsing with exceptions off keeps a malformed line as a discarded value, which no
      // is_report matches.
      records_.push_back(Json::parse(e->text.substr(prefix.size()), nullptr, false));
    } else if (e->kind == Kind::Stdout) {
      other_.push_back(e->text);
    } else if (e->kind == Kind::Stderr) {
      stderr_.push_back(e->text);
    } else if (e->kind == Kind::Terminated) {
      exit_ = Exit{e->code, e->signal};
    }
    // Wakes on every event; each waiter rechecks its own predicate.
    changed_.notify_all();
  }
}

std::optional<Json> Program::wait_for(const std::function<bool(const Json&)>& match,
                                      std::chrono::milliseconds timeout, std::size_t from,
                                      std::size_t* index) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  // On each wake the predicate rescans from `from`; it returns the first match even when that
  // record came before the end.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < records_.size(); ++i) {
      if (match(records_[i])) {
        found = records_[i];
        if (index) *index = i;
        return true;
      }
    }
    // The program's end stops the wait, so found stays empty if no record matched; a timeout
    // leaves it empty too.
    return exit_.has_value();
  });
  return found;
}

std::optional<Json> Program::wait_report(const std::string& kind,
                                         const std::function<bool(const Json&)>& match,
                                         std::chrono::milliseconds timeout) {
  auto record = wait_for(
      [&](const Json& r) { return is_report(r, kind) && (!match || match(report_data(r))); },
      timeout);
  if (!record) return std::nullopt;
  return report_data(*record);
}

std::vector<Json> Program::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Json> Program::reports(const std::string& kind) const {
  std::vector<Json> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (is_report(r, kind)) out.push_back(report_data(r));
  return out;
}

std::vector<std::string> Program::traces(const std::string& step) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.is_object() && r.value("trace", std::string()) == step)
      out.push_back(r.value("detail", std::string()));
  return out;
}

std::vector<std::string> Program::stderr_lines() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::vector<std::string> Program::other_output() const {
  std::lock_guard lock(mutex_);
  return other_;
}

void Program::print_output(std::ostream& out) const {
  // Each accessor locks on its own, so the three lists are separate snapshots and no lock is held
  // while writing.
  for (const auto& r : records()) out << "record: " << r.dump() << "\n";
  for (const auto& l : stderr_lines()) out << "stderr: " << l << "\n";
  for (const auto& l : other_output()) out << "stdout: " << l << "\n";
}

std::optional<Exit> Program::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // With 0ms this only checks whether the end has been read.
  changed_.wait_for(lock, timeout, [&] { return exit_.has_value(); });
  return exit_;
}

void Program::kill() {
  if (child_) (void)child_->kill();
}

void Program::signal(int sig) {
  // Only while it has not ended: the pid is not reaped before the Terminated event is read.
  if (child_ && !wait_exit(0ms)) ::kill(static_cast<pid_t>(child_->pid()), sig);
}

}  // namespace vx::e2e
