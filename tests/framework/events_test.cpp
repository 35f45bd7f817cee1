// Who listens to which event, and the messages an emit becomes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "framework/events.hpp"

namespace vx::framework {
namespace {

using nlohmann::json;

// Listeners for one event are grouped by webview. Each webview gets one message, and its listeners
// list pairs each listen id with its handler number in the order they were added. Other events'
// listeners are left out of the message.
TEST(Listeners, OneMessagePerWebViewListingItsHandlersInOrder) {
  Listeners l;
  const auto a = l.listen("proxy://progress", "main", 11);
  const auto b = l.listen("proxy://progress", "main", 22);
  const auto c = l.listen("proxy://progress", "other", 33);
  l.listen("export://progress", "main", 44);
  EXPECT_NE(a, b);

  auto all = l.deliveries("proxy://progress", R"({"percent":50})");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].webview, "main");
  EXPECT_EQ(json::parse(all[0].message),
            json::parse(R"({"event":"proxy://progress","payload":{"percent":50},"listeners":[[)" +
                        std::to_string(a) + ",11],[" + std::to_string(b) + ",22]]}"));
  EXPECT_EQ(all[1].webview, "other");
  EXPECT_EQ(json::parse(all[1].message)["listeners"], json::parse("[[" + std::to_string(c) + ",33]]"));

  // The third argument limits delivery to that one webview, and an event that nobody listens to
  // yields no messages.
  auto only = l.deliveries("proxy://progress", "1", std::string_view("other"));
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].webview, "other");
  EXPECT_TRUE(l.deliveries("nobody://listens", "1").empty());
}

TEST(Listeners, EventNamesAreDataNotText) {
  Listeners l;
  // The name holds a quote, a closing script tag, a backslash and a newline. Parsing the message
  // back must return the name unchanged, so it has to be written as an escaped JSON string.
  const std::string name = "a\"b</script>\\\n";
  l.listen(name, "main", 1);
  auto d = l.deliveries(name, "null");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(json::parse(d[0].message)["event"], name);
}

TEST(Listeners, UnlistenAndForgettingAPage) {
  Listeners l;
  const auto a = l.listen("e", "main", 1);
  const auto b = l.listen("e", "main", 2);
  // unlisten succeeds only for an id registered under that same event, and only once.
  EXPECT_TRUE(l.unlisten("e", a));
  EXPECT_FALSE(l.unlisten("e", a)) << "already gone";
  EXPECT_FALSE(l.unlisten("other", b)) << "the id belongs to another event";
  EXPECT_EQ(l.count("e"), 1u);
  l.listen("f", "other", 3);
  // forget_webview drops every listener the webview registered, on any event, and keeps other
  // webviews' listeners.
  l.forget_webview("main");
  EXPECT_EQ(l.count("e"), 0u);
  EXPECT_EQ(l.count("f"), 1u);
  EXPECT_TRUE(l.deliveries("e", "1").empty());
}

}  // namespace
}  // namespace vx::framework
