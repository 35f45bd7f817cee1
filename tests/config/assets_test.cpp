#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "config/assets.hpp"

namespace vx::config {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(AssetLookup, CandidatesInTheirOrder) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"", {"/index.html", "/index.html.html", "/index.html/index.html"}},
      {"/", {"/index.html", "/index.html.html", "/index.html/index.html"}},
      {"/dashboard/", {"/dashboard", "/dashboard.html", "/dashboard/index.html", "/index.html"}},
      {"/a/b?x=/c#d", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
      {"vexa://localhost/boot.js#f", {"/boot.js", "/boot.js.html", "/boot.js/index.html",
                                      "/index.html"}},
      // Only one trailing and one leading "/" are dropped; the key form joins the parts anyway.
      {"//x//", {"/x", "/x/.html", "/x/index.html", "/index.html"}},
      // Percent-escapes are decoded after the query is cut, so an escaped "?" stays in the path.
      {"/boot.js%3Fx", {"/boot.js?x", "/boot.js?x.html", "/boot.js?x/index.html", "/index.html"}},
      {"/%C3%A9t%C3%A9", {"/\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9.html",
                          "/\xC3\xA9t\xC3\xA9/index.html", "/index.html"}},
      // Bytes that are not UTF-8 become U+FFFD instead of failing the request.
      {"/%FF%C3", {"/\xEF\xBF\xBD\xEF\xBF\xBD", "/\xEF\xBF\xBD\xEF\xBF\xBD.html",
                   "/\xEF\xBF\xBD\xEF\xBF\xBD/index.html", "/index.html"}},
      {"/%E2%82", {"/\xEF\xBF\xBD", "/\xEF\xBF\xBD.html", "/\xEF\xBF\xBD/index.html",
                   "/index.html"}},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(lookup_candidates(request), want);
  }
}

TEST(AssetLookup, EveryRequestOfTheOwnOriginIsAnswered) {
  const auto table = compiled_assets();
  const SecuritySettings none;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/index", "/index.html"},
      {"/boot.js", "/boot.js"},       {"/boot.js?x", "/boot.js"},
      {"/boot.js#top", "/boot.js"},   {"/boot.js/", "/boot.js"},
      {"/%62oot.js", "/boot.js"},     {"vexa://localhost/boot.js?v=2", "/boot.js"},
      {"/dashboard", "/index.html"},  {"/dashboard/", "/index.html"},
      {"/login?next=/dashboard", "/index.html"},
      {"/boot.js%3Fx", "/index.html"}, {"/%FF", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& [request, key] : cases) {
    SCOPED_TRACE(request);
    auto served = serve_asset(table, none, request);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, key);
    EXPECT_EQ(served->mime, key == "/boot.js" ? "text/javascript" : "text/html");
    EXPECT_EQ(served->body, *table.decompressed(key));
  }
}

TEST(AssetLookup, MimeTypesAreBare) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/boot.js"), "text/javascript");
  EXPECT_EQ(mime_type("/a.b/file"), "application/octet-stream");
  EXPECT_EQ(mime_type("/x.json"), "application/octet-stream");
}

TEST(EmbeddedAssets, DecompressionRoundTripsAndGrowsItsBuffer) {
  // Very repetitive, so the output is hundreds of times the stream: the buffer must grow.
  std::string big;
  for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i % 97) + "\n";
  const auto big_br = brotli(big);
  ASSERT_LT(big_br.size() * 50, big.size());
  const auto empty_br = brotli("");
  const EmbeddedAssetTable table({{"/big.html", big_br}, {"/empty.js", empty_br}}, {});
  EXPECT_EQ(table.decompressed("/big.html"), big);
  EXPECT_EQ(table.decompressed("/empty.js"), std::string());
  EXPECT_FALSE(table.decompressed("/missing.js"));
  EXPECT_FALSE(table.decompressed("big.html"));  // keys match exactly
}

TEST(EmbeddedAssets, ABrokenStreamCountsAsAbsentAndTheNextCandidateServes) {
  const std::string page = "<p>docs</p>", home = "<p>home</p>";
  const auto page_br = brotli(page), home_br = brotli(home);
  std::vector<std::uint8_t> truncated(page_br.begin(), page_br.end() - 2);
  std::vector<std::uint8_t> trailing = page_br;
  trailing.push_back(0x42);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  const EmbeddedAssetTable table({{"/docs", garbage},
                                  {"/docs.html", truncated},
                                  {"/docs/index.html", page_br},
                                  {"/x.html", trailing},
                                  {"/index.html", home_br}},
                                 {});
  EXPECT_FALSE(table.decompressed("/docs"));
  EXPECT_FALSE(table.decompressed("/docs.html"));
  EXPECT_FALSE(table.decompressed("/x.html"));

  const SecuritySettings none;
  auto docs = serve_asset(table, none, "/docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->key, "/docs/index.html");
  EXPECT_EQ(docs->body, page);
  EXPECT_FALSE(docs->content_security_policy);  // no policy configured: no header
  auto x = serve_asset(table, none, "/x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->key, "/index.html");
  EXPECT_EQ(x->body, home);

  // Nothing servable at all: the one case without an answer.
  const EmbeddedAssetTable broken({{"/index.html", garbage}}, {});
  EXPECT_FALSE(serve_asset(broken, none, "/"));
}

TEST(EmbeddedAssets, TheScriptHashIsOfTheServedBytes) {
  const auto table = compiled_assets();
  ASSERT_EQ(table.assets().size(), 2u);
  const auto& hashes = table.csp_hashes();
  ASSERT_EQ(hashes.global.size(), 1u);
  EXPECT_EQ(hashes.global[0].kind, CspHash::Kind::Script);
  EXPECT_EQ(hashes.global[0].source.size(), 53u);

  auto ctx = build_app_context(compiled_assets(), {});
  ASSERT_TRUE(ctx);
  auto script = serve_asset(ctx->assets, ctx->config.security, "/boot.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(hashes.global[0].source, sha256_source(script->body));
  EXPECT_FALSE(script->content_security_policy);  // only HTML pages carry the policy
  EXPECT_TRUE(hashes.page_hashes("/index.html") == hashes.global);
}

TEST(ServedPolicy, ThePageCarriesTheShippedPolicyWithTheScriptHash) {
  auto ctx = build_app_context(compiled_assets(), {});
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->config.security.csp);
  const std::string& csp = *ctx->config.security.csp;
  const std::string hash = ctx->assets.csp_hashes().global[0].source;
  auto page = serve_asset(ctx->assets, ctx->config.security, "/");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->content_security_policy);
  const std::string o(build::hosted_origin);
  std::string want = csp;
  const std::string script_src = "script-src 'self' " + o;
  want.replace(want.find(script_src), script_src.size(), script_src + " " + hash);
  EXPECT_EQ(*page->content_security_policy, want);
}

TEST(ServedPolicy, AddsScriptSrcAndSelfOnlyWhenMissing) {
  const std::vector<CspHash> hashes{{CspHash::Kind::Script, "'sha256-A'"},
                                    {CspHash::Kind::Style, "'sha256-S'"},
                                    {CspHash::Kind::Script, "'sha256-B'"}};
  const std::tuple<std::string_view, std::string_view> cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src https://h", "script-src https://h 'self' 'sha256-A' 'sha256-B'"},
      {"  script-src   'self'  ;object-src 'none'; ",
       "script-src 'self' 'sha256-A' 'sha256-B'; object-src 'none'"},
  };
  for (const auto& [policy, want] : cases) {
    SCOPED_TRACE(policy);
    SecuritySettings s;
    s.csp = policy;
    const auto served = served_policy("<p>", hashes, s);
    EXPECT_EQ(served.body, "<p>");
    EXPECT_EQ(served.content_security_policy, want);
  }
  SecuritySettings s;
  s.csp = "default-src 'self'";
  EXPECT_EQ(served_policy("<p>", {}, s).content_security_policy, "default-src 'self'");
  EXPECT_FALSE(served_policy("<p>", hashes, SecuritySettings{}).content_security_policy);
}

}  // namespace
}  // namespace vx::config
