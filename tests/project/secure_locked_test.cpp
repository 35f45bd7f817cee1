// The secure store against a real gnome-keyring whose login collection is locked, on a bus of the
// test's own where no prompter can be started: the unlock prompt cannot be answered, as when a
// person dismisses it. A locked item is a failure that leaves it in place, never "no entry".
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/dispatch.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

using test::Answer;

constexpr const char* kPassword = "vx-locked-keyring";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(keyring.ready()) << "gnome-keyring did not come up on the private bus";
    bus.use();
  }

  // A locked store answers at once: well inside D-Bus's 25 s reply timeout, so a wait on a
  // prompt or on a dead peer shows here.
  Answer call(const std::string& name, const json::Value& args) {
    const auto start = std::chrono::steady_clock::now();
    auto a = h.call(name, args, std::chrono::seconds(30));
    EXPECT_TRUE(a) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    return a.value_or(Answer{});
  }

  void lock() {
    const std::string reply = bus.call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "org.freedesktop.Secret.Service.Lock",
                                       std::string("\"['") + kLogin + "']\"");
    ASSERT_NE(reply.find(kLogin), std::string::npos) << reply;
  }

  // Unlocks the login collection with its password, as a desktop login does: no prompt. The
  // secret travels in a "plain" session, which lives as long as this process's connection.
  void unlock_with_password() {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(c) << error->message;
    GVariant* opened = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
        G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_TRUE(opened) << error->message;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    const std::string password = kPassword;
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    GVariant* done = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", kLogin, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    g_variant_unref(opened);
    g_object_unref(c);
    ASSERT_TRUE(done) << error->message;
    g_variant_unref(done);
  }

  static std::string lookup_outside(const std::string& key) {
    return test::shell_output("secret-tool lookup service com.vexa.studio user '" + key + "'");
  }

  test::TempDir dir;
  test::PrivateBus bus{dir.path()};
  test::PrivateKeyring keyring{bus, dir / "keyring", kPassword};
  test::Harness h{dir / "app"};
};

TEST_F(LockedKeyring, LockedItemsAreFailuresAndStayWhereTheyWere) {
  ASSERT_EQ(call("secure_set", {{"key", "token"}, {"value", "the token"}}).body, "null");
  lock();

  struct Case {
    const char* what;
    const char* command;
    json::Value args;
    bool ok;
    std::string body;
  };
  const std::string stayed_locked = "Platform secure storage failure: the keyring stayed locked";
  const std::string refused =
      "Platform secure storage failure: Cannot create an item in a locked collection";
  const Case cases[] = {
      {"a stored key is read", "secure_get", {{"key", "token"}}, false, stayed_locked},
      {"a stored key is deleted", "secure_delete", {{"key", "token"}}, false, stayed_locked},
      {"a stored key is replaced", "secure_set", {{"key", "token"}, {"value", "replaced"}}, false,
       refused},
      {"a new key is stored", "secure_set", {{"key", "new"}, {"value", "lost"}}, false, refused},
      // Nothing matches, locked or not: the keyring has no say in it.
      {"a missing key is read", "secure_get", {{"key", "missing"}}, true, "null"},
      {"a missing key is deleted", "secure_delete", {{"key", "missing"}}, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body, c.body);
  }

  unlock_with_password();
  EXPECT_EQ(lookup_outside("token"), "the token");
  EXPECT_EQ(lookup_outside("new"), "");
  // The same process, once the keyring is open again, reads and deletes as usual.
  EXPECT_EQ(call("secure_get", {{"key", "token"}}).body, "\"the token\"");
  EXPECT_EQ(call("secure_delete", {{"key", "token"}}).body, "null");
  EXPECT_EQ(lookup_outside("token"), "");
}

}  // namespace
}  // namespace vx
