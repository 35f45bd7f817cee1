// The secure store with no Secret Service to reach: a clear error, never a fallback. Each case
// runs in a process of its own (the bus is chosen once per process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/dispatch.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

using test::Answer;

constexpr std::string_view no_access = "Couldn't access platform secure storage: ";

class Unreachable : public ::testing::Test {
 protected:
  void expect_no_access(const std::string& name, const json::Value& args,
                        std::string_view cause) {
    auto a = h.call(name, args);
    ASSERT_TRUE(a) << name;
    EXPECT_FALSE(a->ok) << name;
    EXPECT_TRUE(a->body.starts_with(no_access)) << name << ": " << a->body;
    EXPECT_GT(a->body.size(), no_access.size()) << "the cause is named";
    EXPECT_NE(a->body.find(cause, no_access.size()), std::string::npos) << a->body;
  }
  // `cause`: a part of the text that must name why.
  void expect_every_command_fails(std::string_view cause = "") {
    expect_no_access("secure_set", {{"key", "k"}, {"value", "must not land anywhere"}}, cause);
    expect_no_access("secure_get", {{"key", "k"}}, cause);
    expect_no_access("secure_delete", {{"key", "k"}}, cause);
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
  test::PrivateBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty());
  bus.use();
  expect_every_command_fails();
}

TEST_F(Unreachable, NoBusAddressAtAll) {
  // No address: GLib tries to start a bus for the X display with dbus-launch, which a desktop
  // without dbus-x11 does not have, or gives up when there is no display.
  struct Case {
    const char* what;
    const char* display;  // nullptr: none
    const char* cause;
  };
  const Case cases[] = {
      {"on a display, no dbus-launch", ":0", "dbus-launch"},
      {"no display", nullptr, "$DISPLAY"},
  };
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("PATH", (dir / "empty").string().c_str(), 1);  // no dbus-launch, even with dbus-x11
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.display)
      ::setenv("DISPLAY", c.display, 1);
    else
      ::unsetenv("DISPLAY");
    expect_every_command_fails(c.cause);
  }
}

}  // namespace
}  // namespace vx
