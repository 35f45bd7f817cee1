#pragma once
// A session bus of one test's own, and a gnome-keyring on it: what the secure store meets on a
// desktop, without touching the keyring that the other tests of the session share. The bus has
// no service folders, so nothing is started on demand, a keyring prompter included: a prompt
// can never wait for a person.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/eventually.hpp"
#include "support/shell.hpp"

namespace vx::test {

inline std::string first_line(std::string s) {
  s.erase(std::min(s.find('\n'), s.size()));
  return s;
}

class PrivateBus {
 public:
  // Listens in `dir`; address() is empty when the daemon did not start.
  explicit PrivateBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "<limit name=\"service_start_timeout\">120000</limit></busconfig>";
    const std::string out = shell_output("dbus-daemon --config-file='" + config.string() +
                                "' --fork --print-address=1 --print-pid=1");
    address_ = first_line(out);
    pid_ = std::atoi(first_line(out.substr(std::min(out.find('\n') + 1, out.size()))).c_str());
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Makes it this process's session bus (and that of the commands it runs); libsecret picks its
  // bus once, so this comes before the first store call.
  void use() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

  // A method call with gdbus; its printed reply.
  std::string call(const std::string& dest, const std::string& path, const std::string& method,
                   const std::string& args = "") const {
    return shell_output("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus call --session --dest " + dest +
               " --object-path " + path + " --method " + method + " " + args + " 2>&1");
  }
  bool has_owner(const std::string& name) const {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", name)
               .find("true") != std::string::npos;
  }

 private:
  std::string address_;
  int pid_ = 0;
};

// gnome-keyring's Secret Service on `bus`, with a login keyring unlocked by `password`, its
// files and control socket in `dir`.
class PrivateKeyring {
 public:
  PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& dir,
                 const std::string& password) {
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "data");
    pid_ = std::atoi(shell_output("printf %s '" + password + "' | env DBUS_SESSION_BUS_ADDRESS='" +
                         bus.address() + "' HOME='" + dir.string() + "' XDG_RUNTIME_DIR='" +
                         (dir / "runtime").string() + "' XDG_DATA_HOME='" +
                         (dir / "data").string() +
                         "' gnome-keyring-daemon --foreground --unlock --components=secrets "
                         ">/dev/null 2>&1 & echo $!")
                         .c_str());
    ready_ = pid_ > 0 && eventually([&] { return bus.has_owner("org.freedesktop.secrets"); },
                                    std::chrono::seconds(20));
  }
  ~PrivateKeyring() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool ready() const { return ready_; }

 private:
  int pid_ = 0;
  bool ready_ = false;
};

}  // namespace vx::test
