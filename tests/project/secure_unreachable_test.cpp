// The secure store with no Secret Service to reach: a clear error, never a fallback. Each case
// runs in a process of its own (the bus is chosen once per process).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

using test::Answer;

constexpr std::string_view no_access = "Couldn't access platform secure storage: ";

class Unreachable : public ::testing::Test {
 protected:
  void expect_no_access(const std::string& name, const json::Value& args) {
    auto a = h.call(name, args);
    ASSERT_TRUE(a) << name;
    EXPECT_FALSE(a->ok) << name;
    EXPECT_TRUE(a->body.starts_with(no_access)) << name << ": " << a->body;
    EXPECT_GT(a->body.size(), no_access.size()) << "the cause is named";
  }
  void expect_every_command_fails() {
    expect_no_access("secure_set", {{"key", "k"}, {"value", "must not land anywhere"}});
    expect_no_access("secure_get", {{"key", "k"}});
    expect_no_access("secure_delete", {{"key", "k"}});
    // Nothing was written anywhere in place of the store.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  }

  test::TempDir dir;
  test::Harness h{dir.path()};
};

TEST_F(Unreachable, NoSessionBus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  expect_every_command_fails();
}

TEST_F(Unreachable, ABusWithoutASecretService) {
  // A private bus that can start no service (the policy of the desktop's session bus, without
  // its service folders).
  const auto config = dir / "bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                           "<limit name=\"service_start_timeout\">120000</limit></busconfig>";
  FILE* p = ::popen(("dbus-daemon --config-file=" + config.string() +
                     " --fork --print-address=1 --print-pid=1")
                        .c_str(),
                    "r");
  ASSERT_TRUE(p);
  std::array<char, 512> address{}, pid{};
  ASSERT_TRUE(std::fgets(address.data(), address.size(), p));
  ASSERT_TRUE(std::fgets(pid.data(), pid.size(), p));
  ::pclose(p);
  std::string a = address.data();
  a.erase(a.find_last_not_of("\n") + 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  expect_every_command_fails();
  ::kill(std::atoi(pid.data()), SIGTERM);
}

}  // namespace
}  // namespace vx
