/*
 * Checks the updater plug-in settings. UpdaterSettings serialises to a JSON object with endpoints
 * before pubkey and reads back equal, and reading reports serde-style messages for missing fields
 * or wrong types. The app context carries exactly these settings, built from the build constants.
 * updater_settings fails with a reason when the entry is missing, is broken, or has an empty
 * public key. expect_minisign_key uses libsodium to decode a key text and checks the layout of a
 * minisign public-key file.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "json/write.hpp"

namespace vx::config {
namespace {

// A minisign public-key file made for this test (no secret key was kept), in base64.
constexpr std::string_view test_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjE5MDdGMzMxODZFQTlCRApSV1M5cVc0WU0zK1E4"
    "ZVNhOHJUWElmQTkwRWJyYXBoeWJNeGtmTi9oYmpyWDRWRGlQWnhqdkdobAo=";

// The key file behind a base64 text: a comment line naming the key id, then the key line.
void expect_minisign_key(std::string_view b64) {
  // 152 base64 characters decode to at most 114 bytes, which is the size the buffer below is
  // given.
  ASSERT_EQ(b64.size(), 152u);
  // libsodium must be initialised before its helpers are used; it returns a negative value only on
  // failure.
  ASSERT_GE(sodium_init(), 0);
  std::string bin(b64.size(), '\0');
  std::size_t len = 0;
  // The original padded alphabet is used with no ignored characters and a null end pointer, so the
  // whole text has to decode.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bin.resize(len);
  const auto lf = bin.find('\n');
  ASSERT_NE(lf, std::string::npos);
  const std::string comment = bin.substr(0, lf), key = bin.substr(lf + 1);
  EXPECT_TRUE(comment.starts_with("untrusted comment: "));
  // The last 16 characters of the comment line must be upper-case hex; npos means no other
  // character was found.
  EXPECT_EQ(comment.find_first_not_of("0123456789ABCDEF", comment.size() - 16), std::string::npos);
  // The key line is 56 base64 characters plus its newline.
  ASSERT_EQ(key.size(), 57u);
  EXPECT_EQ(key.back(), '\n');
}

TEST(UpdaterSettings, SerialiseAsEndpointsThenPubkey) {
  const UpdaterSettings s{{"https://updates.vexa.invalid/updates/latest.json"},
                          std::string(test_pubkey)};
  const json::Value v = updater_settings_json(s);
  // The exact dump fixes both the key order and the escaping, not just the content.
  EXPECT_EQ(v.dump(), "{\"endpoints\":[\"https://updates.vexa.invalid/updates/latest.json\"],"
                      "\"pubkey\":\"" + std::string(test_pubkey) + "\"}");
  auto back = read_updater_settings(v);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // The round trip must keep the key intact, not just produce an equal struct.
  expect_minisign_key(back->pubkey);
}

TEST(UpdaterSettings, ReadingBackNamesWhatIsWrong) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"pubkey": "k"})", "missing field `endpoints`"},
      {R"({"endpoints": []})", "missing field `pubkey`"},
      {R"({"endpoints": "https://u/", "pubkey": "k"})",
       "invalid type: string \"https://u/\", expected a sequence"},
      {R"(["https://u/"])", "invalid type: sequence, expected struct UpdaterSettings"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto s = read_updater_settings(*v);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), error);
  }
}

TEST(UpdaterSettings, TheContextCarriesTheBuildSettings) {
  // Empty arguments give the defaults from the build constants; updater is then the only plug-in
  // entry.
  auto ctx = build_app_context({}, {}, command_names());
  ASSERT_TRUE(ctx);
  const auto& plugins = ctx->config.plugin_settings;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_TRUE(plugins.contains("updater"));
  const json::Value& v = plugins.at("updater");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 2u);
  // The first key is endpoints, so the object keeps its insertion order rather than sorting.
  EXPECT_EQ(v.begin().key(), "endpoints");
  EXPECT_EQ(v["endpoints"], json::Value::array({std::string(build::update_endpoint)}));
  EXPECT_EQ(v["pubkey"], std::string(build::updater_pubkey));
  EXPECT_TRUE(std::string_view(build::update_endpoint).ends_with("/updates/latest.json"));

  auto settings = updater_settings(ctx->config);
  // Which branch runs depends on whether this build was configured with an updater key.
  if (build::updater_pubkey.empty()) {
    // Self-update stays off, and start-up can say why.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "no updater public key is configured");
  } else {
    ASSERT_TRUE(settings) << settings.error();
    expect_minisign_key(settings->pubkey);
  }
}

TEST(UpdaterSettings, MissingOrBrokenEntryIsAnError) {
  AppConfiguration config;
  // An absent entry and an entry of the wrong type give different messages; a freshly serialised
  // entry reads back without error.
  EXPECT_EQ(updater_settings(config).error(), "no \"updater\" plug-in settings are configured");
  config.plugin_settings["updater"] = json::Value::array();
  EXPECT_EQ(updater_settings(config).error(),
            "invalid type: sequence, expected struct UpdaterSettings");
  config.plugin_settings["updater"] =
      updater_settings_json({{"https://u/updates/latest.json"}, std::string(test_pubkey)});
  EXPECT_TRUE(updater_settings(config));
}

}  // namespace
}  // namespace vx::config
