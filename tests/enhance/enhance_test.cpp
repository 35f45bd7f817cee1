#include "enhance/enhance.hpp"

#include <gtest/gtest.h>

#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

TEST(EnhanceLocal, RefusesEveryWellFormedCallAndNamesTheFirstBadArgument) {
  test::TempDir dir;
  test::Harness h(dir.path());
  const std::string refusal = enhance::refusal_text();
  const std::string bad_opts = "invalid args `opts` for command `enhance_local`: ";
  struct Case {
    const char* args;
    std::string reply;
  } cases[] = {
      {R"({"inputPath":"","opts":{}})", refusal},
      {R"({"inputPath":"/no/such/file","opts":{"sampleRate":48000}})", refusal},
      {R"({"inputPath":"a","opts":{"sampleRate":null}})", refusal},
      {R"({"inputPath":"a","opts":[48000]})", refusal},
      {R"({"inputPath":"a","opts":[null]})", refusal},
      {R"({"inputPath":"a","opts":{"other":1}})", refusal},
      {R"({"inputPath":"a","opts":[]})", bad_opts + "invalid length 0, expected struct EnhanceOpts with 1 element"},
      {R"({"inputPath":"a","opts":[48000,2]})", bad_opts + "invalid length 2, expected fewer elements in array"},
      {R"({"inputPath":"a","opts":null})", bad_opts + "invalid type: null, expected struct EnhanceOpts"},
      {R"({"inputPath":"a","opts":"48000"})", bad_opts + R"(invalid type: string "48000", expected struct EnhanceOpts)"},
      {R"({"inputPath":"a","opts":{"sampleRate":44100.5}})", bad_opts + "invalid type: floating point `44100.5`, expected u32"},
      {R"({"inputPath":"a","opts":{"sampleRate":-1}})", bad_opts + "invalid value: integer `-1`, expected u32"},
      {R"({"inputPath":"a"})", bad_opts + "command enhance_local missing required key opts"},
      {R"({"opts":7})", "invalid args `inputPath` for command `enhance_local`: command enhance_local missing required key inputPath"},
  };
  for (const auto& c : cases) {
    auto a = h.call("enhance_local", json::Value::parse(c.args));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->body, c.reply) << c.args;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST(EnhanceLocal, TheRefusalNamesTheMissingNoiseSuppressor) {
  const std::string& t = enhance::refusal_text();
  EXPECT_EQ(t.rfind("On-device audio cleanup is disabled in this build \xe2\x80\x94 the DeepFilterNet sidecar isn't bundled. Rebuild with `--features local-cleanup` after placing binaries/deepfilter-<target-triple> (see ", 0), 0u);
  EXPECT_TRUE(t.ends_with("/README.md)."));
}

}  // namespace
}  // namespace vx
