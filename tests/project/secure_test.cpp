// The secure store against the session's real Secret Service (gnome-keyring, unlocked by
// scripts/session), checked from outside with secret-tool.
#include <gtest/gtest.h>

#include <random>

#include "support/dispatch.hpp"
#include "support/shell.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

using test::Answer;
using test::shell_output;

// A key of this test run alone: the keyring is shared by every test of the session.
std::string fresh_key(std::string_view what) {
  // One device is drawn from for the whole run, and two draws are joined so that keys of
  // concurrent runs are unlikely to meet.
  static std::random_device rd;
  return "vx-test-" + std::string(what) + "-" + std::to_string(rd()) + std::to_string(rd());
}

// Looks the entry up under the attribute pair service com.vexa.studio and user=key, the pair
// checked in TheStoredFormIsFoundFromOutside. An empty result is read by the tests as "no entry".
std::string lookup_outside(const std::string& key) {
  return shell_output("secret-tool lookup service com.vexa.studio user '" + key + "'");
}

class SecureStore : public ::testing::Test {
 protected:
  // EXPECT_TRUE records a missing answer without stopping the test. The default Answer returned
  // then fails the later body checks instead of ending the run.
  Answer call(const std::string& name, const json::Value& args) {
    auto a = h.call(name, args);
    EXPECT_TRUE(a) << name;
    return a.value_or(Answer{});
  }
  Answer get(const std::string& key) { return call("secure_get", {{"key", key}}); }
  Answer set(const std::string& key, const std::string& value) {
    return call("secure_set", {{"key", key}, {"value", value}});
  }
  Answer del(const std::string& key) { return call("secure_delete", {{"key", key}}); }

  // The JSON text of a string reply.
  static std::string quoted(const std::string& s) { return json::Value(s).dump(); }

  // Bodies are compared as exact JSON text, so "null" here is the JSON null reply that set, delete
  // and a missed get give.
  void expect_ok(const Answer& a, const std::string& body) {
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, body);
  }
  void expect_error(const Answer& a, const std::string& text) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, text);
  }

  // dir is declared before h, so it is built first and its path exists when the harness is made
  // from it.
  test::TempDir dir;
  test::Harness h{dir.path()};
};

TEST_F(SecureStore, ValuesReadBackExactlyAndDeleteLeavesNothing) {
  // The cases cover the empty text, multibyte UTF-8, an embedded NUL and JSON escapes. The NUL
  // case passes its length 10, since the literal alone would stop at the NUL.
  const std::string values[] = {
      "s3cr3t-token",
      "",  // stored and read back as the empty text, not as "no entry"
      "p\xC3\xA4ss \xF0\x9F\x94\x91 \xE5\xAF\x86\xE7\xA0\x81",  // päss 🔑 密码
      std::string("nul\0inside", 10),
      "line\nbreak\ttab \"quoted\" \\",
  };
  for (const auto& value : values) {
    const std::string key = fresh_key("value");
    // Each value takes the full round: set, read back, delete, read again as null, then check from
    // outside that nothing is left.
    expect_ok(set(key, value), "null");
    expect_ok(get(key), quoted(value));
    expect_ok(del(key), "null");
    expect_ok(get(key), "null");
    EXPECT_EQ(lookup_outside(key), "") << "left behind: " << quoted(value);
  }
}

TEST_F(SecureStore, SetReplacesTheEarlierSecret) {
  const std::string key = fresh_key("overwrite");
  expect_ok(set(key, "first"), "null");
  expect_ok(set(key, "second"), "null");
  expect_ok(get(key), quoted("second"));
  // One entry, not two: after one delete nothing is found.
  expect_ok(del(key), "null");
  expect_ok(get(key), "null");
}

// Deleting twice shows that delete of an absent entry succeeds each time and is not an error.
TEST_F(SecureStore, AMissingEntryIsNullForGetAndSuccessForDelete) {
  const std::string key = fresh_key("missing");
  expect_ok(get(key), "null");
  expect_ok(del(key), "null");
  expect_ok(del(key), "null");
}

TEST_F(SecureStore, TheEmptyKeyIsAnAddressOfItsOwn) {
  // Shared by name across runs, so it is cleared first.
  expect_ok(del(""), "null");
  expect_ok(set("", "for the empty key"), "null");
  expect_ok(get(""), quoted("for the empty key"));
  // The empty key is a real attribute value, found from outside under user=''.
  EXPECT_EQ(lookup_outside(""), "for the empty key");
  expect_ok(del(""), "null");
  expect_ok(get(""), "null");
}

TEST_F(SecureStore, TheStoredFormIsFoundFromOutside) {
  const std::string key = fresh_key("outside");
  expect_ok(set(key, "seen from outside \xC3\xA9"), "null");
  EXPECT_EQ(lookup_outside(key), "seen from outside \xC3\xA9");
  // Both streams are captured so the item's label, schema and attribute lines can be searched
  // whichever stream carries them. The label is the key followed by ".com.vexa.studio".
  const std::string item = shell_output("secret-tool search service com.vexa.studio user '" + key + "' 2>&1");
  EXPECT_NE(item.find("label = " + key + ".com.vexa.studio"), std::string::npos) << item;
  EXPECT_NE(item.find("schema = com.vexa.studio"), std::string::npos) << item;
  EXPECT_NE(item.find("attribute.service = com.vexa.studio"), std::string::npos) << item;
  EXPECT_NE(item.find("attribute.user = " + key), std::string::npos) << item;
  // Deleting from outside is seen inside.
  shell_output("secret-tool clear service com.vexa.studio user '" + key + "'");
  expect_ok(get(key), "null");
}

TEST_F(SecureStore, AStoredValueThatIsNotUtf8IsRefusedAsSuch) {
  const std::string key = fresh_key("binary");
  // printf writes the octal bytes 377 and 376, which are not valid UTF-8. secret-tool stores them
  // under the store's own attributes, so get finds the entry and must refuse it. Delete still
  // removes it.
  shell_output("printf '\\377\\376bad' | secret-tool store --label=x service com.vexa.studio user '" + key +
      "' xdg:schema com.vexa.studio");
  expect_error(get(key), "Data is not UTF-8 encoded");
  expect_ok(del(key), "null");
  expect_ok(get(key), "null");
}

TEST_F(SecureStore, KeysOverTheUserLimitFailEveryCommandAndStoreNothing) {
  struct Case {
    const char* what;
    std::string key;
    bool fits;
  };
  const std::string two_bytes = "\xC3\xA9";  // é: the limit counts UTF-8 bytes
  std::string e257;
  // e257 is 257 × 2 = 514 bytes. substr(2) drops one character, which leaves 512 bytes (256
  // characters), under the 513-byte limit.
  for (int i = 0; i < 257; ++i) e257 += two_bytes;
  const std::string prefix = fresh_key("long");
  const Case cases[] = {
      {"513 ASCII bytes", prefix + std::string(513 - prefix.size(), 'k'), true},
      {"514 ASCII bytes", prefix + std::string(514 - prefix.size(), 'k'), false},
      {"256 two-byte characters", e257.substr(2), true},
      {"257 two-byte characters (514 bytes)", e257, false},
  };
  // A key over the limit gets the same text from all three commands, and the outside lookup then
  // shows nothing was stored.
  const std::string too_long = "Attribute 'user' is longer than platform limit of 513 chars";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fits) {
      expect_ok(set(c.key, "fits"), "null");
      expect_ok(get(c.key), quoted("fits"));
      expect_ok(del(c.key), "null");
    } else {
      expect_error(set(c.key, "too long"), too_long);
      expect_error(get(c.key), too_long);
      expect_error(del(c.key), too_long);
      EXPECT_EQ(lookup_outside(c.key), "");
    }
  }
}

TEST_F(SecureStore, ValuesOverTheUtf16LimitAreRefusedAndTheEarlierSecretStays) {
  struct Case {
    const char* what;
    std::string value;
    bool fits;
  };
  auto repeat = [](std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string astral = "\xF0\x9F\x94\x91";  // two UTF-16 units
  // The limit is counted in UTF-16 units, not bytes. 1280 three-byte characters (3840 bytes) fit.
  // 640 four-byte characters are 2560 bytes but 1280 units and fit, and one more 'a' makes 1281
  // and is refused.
  const Case cases[] = {
      {"1280 ASCII units", repeat("a", 1280), true},
      {"1281 ASCII units", repeat("a", 1281), false},
      {"1280 three-byte units", repeat("\xE5\xAF\x86", 1280), true},
      {"1281 three-byte units", repeat("\xE5\xAF\x86", 1281), false},
      {"640 astral characters (1280 units)", repeat(astral, 640), true},
      {"640 astral characters and one more unit", repeat(astral, 640) + "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = fresh_key("utf16");
    // An earlier secret is stored first so that a refused set can be shown to leave it in place.
    expect_ok(set(key, "earlier"), "null");
    if (c.fits) {
      expect_ok(set(key, c.value), "null");
      expect_ok(get(key), quoted(c.value));
    } else {
      expect_error(set(key, c.value),
                   "Attribute 'password encoded as UTF-16' is longer than platform limit of "
                   "2560 chars");
      expect_ok(get(key), quoted("earlier"));
    }
    expect_ok(del(key), "null");
  }
}

TEST_F(SecureStore, AKeyWithNulAddressesNothing) {
  const std::string key = fresh_key("nul");
  expect_ok(set(key, "the entry a cut key would reach"), "null");
  // The key with NUL is the stored key plus five more bytes. It is refused by every command, and
  // the entry at the part before the NUL stays as it was.
  const std::string with_nul = key + std::string("\0tail", 5);
  const std::string text = "Platform secure storage failure: key contains NUL";
  expect_error(set(with_nul, "x"), text);
  expect_error(get(with_nul), text);
  expect_error(del(with_nul), text);
  expect_ok(get(key), quoted("the entry a cut key would reach"));
  expect_ok(del(key), "null");
}

}  // namespace
}  // namespace vx
