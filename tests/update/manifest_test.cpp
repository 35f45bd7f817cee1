/*
 * Checks read_manifest, which turns an update server's JSON release text into one release for the
 * first matching platform name, taken from a per-platform entry or from a flat top-level url and
 * signature, with optional notes and a checked pub_date. Each test walks a table of bodies with
 * SCOPED_TRACE naming the case. It compares either the parsed fields or the exact error text, so
 * these strings are what callers and users will see.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace vx::update {
namespace {

// The platform names tried, in order. Every case here reads against this one Linux name, so a
// manifest that names only other platforms must fail.
const std::vector<std::string> linux_only = {"linux-x86_64"};

TEST(ReleaseManifest, PicksThisPlatformsEntryOrTheFlatOne) {
  struct Case {
    std::string_view name, body, url, notes;
  };
  // The offset date case carries second 60, a fraction and a nonzero offset, and the reader must
  // accept all three. A null notes must come back as no notes at all, not as an empty string.
  const Case cases[] = {
      {"platforms", R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05Z",
         "platforms":{"windows-x86_64":{"url":"https://w","signature":"sw"},
                      "linux-x86_64":{"url":"https://l","signature":"sl"}}})",
       "https://l", "n"},
      {"flat", R"({"version":"0.2.0","url":"https://f","signature":"sf","notes":null})",
       "https://f", ""},
      {"offset date", R"({"version":"0.2.0","url":"https://f","signature":"s",
         "pub_date":"2026-02-28T23:59:60.25+05:30"})", "https://f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_manifest(c.body, linux_only);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "0.2.0");
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->notes.value_or(""), c.notes);
    // An empty expected notes stands for an unset optional, so a notes that is present but empty
    // would fail here.
    EXPECT_EQ(r->notes.has_value(), !c.notes.empty());
  }
}

// Each missing or wrong field gives one exact message. A platform entry without its signature is
// reported in the same words as the flat form, and an impossible calendar day fails just as plain
// words do.
TEST(ReleaseManifest, SaysWhatIsMissingOrWrong) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"version":"0.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://f"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://l"}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"url":"https://f","signature":"s"})", "missing field `version`"},
      {R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: string \"yesterday\" is not an RFC 3339 date and time"},
      {R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"2026-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: string \"2026-02-30T00:00:00Z\" is not an RFC 3339 date "
       "and time"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    auto r = read_manifest(body, linux_only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  // Several names tried are listed in order.
  const std::vector<std::string> two = {"linux-x86_64-deb", "linux-x86_64"};
  // An empty platforms object is treated like one holding only other platforms: it still reaches
  // the fallback message.
  EXPECT_EQ(read_manifest(R"({"version":"1.0.0","platforms":{}})", two).error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were "
            "found in the response `platforms` object");
}

TEST(ReleaseManifest, ATextThatIsNotJsonSaysSo) {
  // The four bodies are broken syntax, empty input, a truncated object and an HTML page.
  for (std::string_view body : {"{x", "", R"({"version":"0.2.0",)", "<html>busy</html>"}) {
    SCOPED_TRACE(body);
    auto r = read_manifest(body, linux_only);
    ASSERT_FALSE(r);
    // The reader's own text, whole, after the prefix.
    EXPECT_EQ(r.error(), "the release manifest is not valid JSON: " + json::parse(body).error());
  }
}

}  // namespace
}  // namespace vx::update
