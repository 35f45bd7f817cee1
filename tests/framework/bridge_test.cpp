// The bridge's wire format: the command name decoded exactly once, the payload kind chosen by
// the content type, and the answers only the caller can read.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "framework/bridge.hpp"

namespace vx::framework {
namespace {

// Each URI must yield its command name after exactly one percent-decoding pass. The query and
// fragment are cut off first, and an empty path gives an empty name. A host other than localhost,
// or a scheme other than ipc, gives no name at all.
TEST(CommandName, IsDecodedExactlyOnce) {
  struct Case {
    std::string uri;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"ipc://localhost/project_load", "project_load"},
      {"ipc://localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"ipc://localhost/project_load%20", "project_load "},
      {"ipc://localhost/pr%C3%B8ject", "pr\xC3\xB8ject"},
      // "%2520" is a literal "%20" the page sent: decoding twice would make it a blank.
      {"ipc://localhost/a%2520b", "a%20b"},
      // Bytes that are not UTF-8 stay as they are, to be echoed as sent.
      {"ipc://localhost/%FF", "\xFF"},
      // A "%" without two hex digits is kept.
      {"ipc://localhost/100%", "100%"},
      {"ipc://localhost/%4", "%4"},
      {"ipc://localhost/%zz", "%zz"},
      {"ipc://localhost/cmd?x=1", "cmd"},
      {"ipc://localhost/cmd#frag", "cmd"},
      {"ipc://localhost/", ""},
      {"ipc://other/cmd", std::nullopt},
      {"vexa://localhost/cmd", std::nullopt},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure with its URI, so a single loop over every case still points to
    // the input that failed.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(command_name(c.uri), c.name);
  }
}

TEST(CallPayload, OctetStreamIsBytesAndEverythingElseIsJson) {
  // The body has a zero byte in the middle, so it is built with an explicit length of 3. Built
  // from a plain C string, it would stop at the zero and keep only one byte.
  auto bytes = call_payload("save_recording", "application/octet-stream", std::string("\x01\x00\xff", 3));
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->is_bytes());
  const auto raw = bytes->bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.end()), (std::vector<std::uint8_t>{1, 0, 255}));

  // The octet-stream match ignores letter case, surrounding blanks and any parameters after a
  // semicolon. A body of "{}" sent under such a type still comes back as bytes, not as parsed
  // JSON.
  for (std::string type : {"Application/Octet-Stream", " application/octet-stream ; x=1"}) {
    auto p = call_payload("c", type, "{}");
    ASSERT_TRUE(p) << type;
    EXPECT_TRUE(p->is_bytes()) << type;
  }

  // A repeated key keeps its later value ("b"), and a number keeps its fraction (1.5).
  auto json = call_payload("c", "application/json", R"({"key":"a","key":"b","n":1.5})");
  ASSERT_TRUE(json);
  ASSERT_FALSE(json->is_bytes());
  EXPECT_EQ((*json->value())["key"], "b") << "a repeated key keeps its last value";
  EXPECT_EQ((*json->value())["n"], 1.5);

  // An empty content type with an empty body is not an error: it is treated as JSON and gives a
  // null value.
  auto empty = call_payload("c", "", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->value()->is_null());
}

TEST(CallPayload, BodyThatIsNotJsonIsRefusedNamingTheCommand) {
  // The body ends right after the colon, so parsing fails, and the error names the command in
  // backticks.
  auto p = call_payload("project_save", "application/json", "{\"json\":");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "invalid args for command `project_save`: the arguments are not valid JSON");
}

TEST(CallPayload, NestingPastTheLimitIsRefusedNamingItAndNothingRecurses) {
  // Builds depth copies of open followed by depth copies of close. For example, nest(2, "[", "]")
  // gives "[[]]". With "{\"a\":[" each step adds two levels, so 256 steps reach 512 and 257 steps
  // reach 514.
  auto nest = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  const std::string refused =
      "invalid args for command `plugin:event|emit`: the arguments are not valid JSON: nested "
      "deeper than 512 levels";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The last case opens one array and then holds 5000 "[" inside a string that ends with an
  // escaped quote. Only that one array counts as a level, so the body parses.
  const Case cases[] = {
      {"arrays at the limit", nest(512, "[", "]"), true},
      {"objects and arrays at the limit", nest(256, "{\"a\":[", "]}"), true},
      {"one past the limit", nest(513, "[", "]"), false},
      {"a hostile page's 100,000 levels", nest(100000, "[", "]"), false},
      {"unclosed 100,000 levels", std::string(100000, '['), false},
      {"mixed past the limit", nest(257, "{\"a\":[", "]}"), false},
      {"brackets in strings do not count", "[\"" + std::string(5000, '[') + "\\\"{\"]", true},
  };
  for (const auto& c : cases) {
    auto p = call_payload("plugin:event|emit", "application/json", c.body);
    EXPECT_EQ(bool(p), c.ok) << c.name;
    // The error text is checked only where a refusal was both expected and returned; a wrong
    // success is already reported by the line above.
    if (!c.ok && !p) {
      EXPECT_EQ(p.error(), refused) << c.name;
    }
  }
  // Raw bytes are never parsed, whatever they hold.
  EXPECT_TRUE(call_payload("save_recording", "application/octet-stream", std::string(100000, '[')));
}

TEST(CallPayload, TheBodyLimitIsNamedInItsText) {
  EXPECT_EQ(body_too_large("save_recording"),
            "invalid args for command `save_recording`: the call's body is larger than the "
            "256 MiB limit");
}

TEST(BridgeSeal, OnlyThisRunsSealItselfPasses) {
  const std::string seal = bridge_seal();
  ASSERT_EQ(seal.size(), 32u);
  EXPECT_EQ(seal.find_first_not_of("0123456789abcdef"), std::string::npos) << seal;
  EXPECT_EQ(bridge_seal(), seal) << "drawn once";
  std::string flipped = seal;
  // flipped differs from the seal in exactly its last character, whatever that character is.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = seal;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sealed(seal));
  // Each of these is refused: an empty string, one character short, one character extra, the last
  // character changed, the first character replaced by a blank, and the seal repeated after a
  // comma.
  for (const std::string& other :
       {std::string(), seal.substr(0, 31), seal + "0", flipped, " " + seal.substr(1),
        seal + ", " + seal}) {
    EXPECT_FALSE(sealed(other)) << other;
  }
  // Uppercasing changes nothing when the seal holds only digits. So the case-sensitive check runs
  // only when the seal has at least one letter.
  if (upper != seal) {
    EXPECT_FALSE(sealed(upper));
  }
}

TEST(ReplyResponse, ResultAndErrorReachOnlyTheCaller) {
  // A success answers 200 with a JSON body. The allow-origin header repeats the caller's origin,
  // so only that origin's page can read the answer.
  auto ok = reply_response(true, "{\"a\":1}", "https://studio.example");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, "{\"a\":1}");
  const std::pair<std::string, std::string> allow{"Access-Control-Allow-Origin",
                                                  "https://studio.example"};
  EXPECT_NE(std::find(ok.headers.begin(), ok.headers.end(), allow), ok.headers.end());

  // A failure answers 400, with the error as plain text.
  auto err = reply_response(false, "Command x not found", "vexa://localhost");
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.content_type, "text/plain");
  EXPECT_EQ(err.body, "Command x not found");

  // When no origin is given, no allow-origin header is sent at all.
  auto anonymous = reply_response(false, "refused", "");
  for (const auto& [name, value] : anonymous.headers)
    EXPECT_NE(name, "Access-Control-Allow-Origin");
}

}  // namespace
}  // namespace vx::framework
