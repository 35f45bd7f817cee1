/*
 * Tests the embedded asset table and how requests are served from it. lookup_candidates turns a
 * request into an ordered list of keys. serve_asset tries each key against the table's Brotli
 * streams and takes the first that decodes; a broken stream counts as absent. served_policy then
 * adds the table's CSP hashes, and a fresh style nonce, to HTML pages when a policy is configured.
 * The brotli and sha256_source helpers build streams and the expected hash source strings.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "config/assets.hpp"

namespace vx::config {
namespace {

// Compresses at quality 5 into a buffer sized by the library's worst-case bound, then trims it to
// the bytes actually written.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  // `size` goes in as the buffer capacity and comes back as the compressed length, which the
  // resize below relies on.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Builds a CSP hash source: standard padded base64 of the SHA-256 digest, wrapped as 'sha256-…'. A
// 32-byte digest gives 44 characters, so the whole string is 8 + 44 + 1 = 53.
std::string sha256_source(std::string_view bytes) {
  // sodium_init returns 0 on first initialisation and 1 when already initialised, so both count as
  // success.
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded-length macro includes the terminating NUL, and sodium_bin2base64 writes it.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(AssetLookup, CandidatesInTheirOrder) {
  using V = std::vector<std::string>;
  // An empty request, or "/", maps to the index itself, and its list has no trailing "/index.html"
  // fallback that would repeat the first entry. Every other list ends with that fallback.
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

// Uses the real compiled table. Every request, including query strings, fragments, escapes,
// unknown routes and "..", must resolve to one of the two shipped keys. "/index" matches through
// its ".html" candidate, and everything unmatched falls back to "/index.html".
TEST(AssetLookup, EveryRequestOfTheOwnOriginIsAnswered) {
  const auto table = compiled_assets();
  // Default settings carry no CSP, so the body is served unchanged and can be compared byte for
  // byte with the decompressed asset.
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

// Only ".html" and ".js" are recognised, and types carry no charset. "/a.b/file" shows that a dot
// in a directory name does not count as an extension.
TEST(AssetLookup, MimeTypesAreBare) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/boot.js"), "text/javascript");
  EXPECT_EQ(mime_type("/a.b/file"), "application/octet-stream");
  EXPECT_EQ(mime_type("/x.json"), "application/octet-stream");
}

TEST(EmbeddedAssets, DecompressionRoundTripsAndGrowsItsBuffer) {
  // Very repetitive, so the output is hundreds of times the stream: the buffer must grow.
  std::string big;
  // Just over 1 MiB (1 << 20 bytes), built from 97 distinct lines that repeat.
  for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i % 97) + "\n";
  const auto big_br = brotli(big);
  // Requires a ratio above 50 : 1, so a decoder that sizes its output from the input must grow its
  // buffer several times.
  ASSERT_LT(big_br.size() * 50, big.size());
  const auto empty_br = brotli("");
  const EmbeddedAssetTable table({{"/big.html", big_br}, {"/empty.js", empty_br}}, {});
  EXPECT_EQ(table.decompressed("/big.html"), big);
  // An empty stream decodes to an empty string, which is present and therefore distinct from an
  // absent key.
  EXPECT_EQ(table.decompressed("/empty.js"), std::string());
  EXPECT_FALSE(table.decompressed("/missing.js"));
  EXPECT_FALSE(table.decompressed("big.html"));  // keys match exactly
}

// Three kinds of broken stream: bytes that are not Brotli, a stream cut short by two bytes, and a
// complete stream followed by one extra byte. All three must be rejected, so decoding has to
// consume the stream exactly to its end.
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
  // The candidates for "/docs" are "/docs" (garbage), "/docs.html" (truncated), "/docs/index.html"
  // (good) and "/index.html". The third one serves.
  auto docs = serve_asset(table, none, "/docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->key, "/docs/index.html");
  EXPECT_EQ(docs->body, page);
  EXPECT_FALSE(docs->content_security_policy);  // no policy configured: no header
  // The candidates for "/x" are "/x" (absent), "/x.html" (trailing byte), "/x/index.html"
  // (absent), and then the home page.
  auto x = serve_asset(table, none, "/x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->key, "/index.html");
  EXPECT_EQ(x->body, home);

  // Nothing servable at all: the one case without an answer.
  const EmbeddedAssetTable broken({{"/index.html", garbage}}, {});
  // Even the last fallback fails to decode here, so serve_asset returns nothing.
  EXPECT_FALSE(serve_asset(broken, none, "/"));
}

TEST(EmbeddedAssets, TheScriptHashIsOfTheServedBytes) {
  const auto table = compiled_assets();
  // The real table holds two assets, and it has one global hash, a script hash of 53 characters.
  ASSERT_EQ(table.assets().size(), 2u);
  const auto& hashes = table.csp_hashes();
  ASSERT_EQ(hashes.global.size(), 1u);
  EXPECT_EQ(hashes.global[0].kind, CspHash::Kind::Script);
  EXPECT_EQ(hashes.global[0].source.size(), 53u);

  auto ctx = build_app_context(compiled_assets(), {}, command_names());
  ASSERT_TRUE(ctx);
  auto script = serve_asset(ctx->assets, ctx->config.security, "/boot.js");
  ASSERT_TRUE(script);
  // The hash is recomputed from the bytes actually served, so it must have been taken over the
  // decompressed script, not over the stream.
  EXPECT_EQ(hashes.global[0].source, sha256_source(script->body));
  EXPECT_FALSE(script->content_security_policy);  // only HTML pages carry the policy
  // The index page has no hashes beyond the global ones.
  EXPECT_TRUE(hashes.page_hashes("/index.html") == hashes.global);
}

// The one number after "'nonce-" in `text`, or "" when there is none or more than one.
std::string only_nonce(std::string_view text, std::string_view prefix) {
  // Only the first occurrence of the prefix is read, and a second occurrence anywhere after the
  // digits rejects the text. For example, "'nonce-12' 'nonce-3'" gives "".
  const auto at = text.find(prefix);
  if (at == std::string_view::npos) return {};
  const auto start = at + prefix.size();
  // If the digits run to the end of the text, `end` is npos; substr clamps the length, and the
  // later find from npos finds nothing.
  const auto end = text.find_first_not_of("0123456789", start);
  if (end == start || text.find(prefix, end) != std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

// Serves the boot page twice. Each time the placeholder must be gone, one numeric nonce must sit
// in the style tag, the header must carry the same nonce, and it must differ from the previous
// serving's.
TEST(ServedPolicy, TheBootPageAndItsHeaderShareAFreshStyleNonce) {
  auto ctx = build_app_context(compiled_assets(), {}, command_names());
  ASSERT_TRUE(ctx);
  const std::string hash = ctx->assets.csp_hashes().global[0].source;
  std::string previous;
  for (int serving = 0; serving < 2; ++serving) {
    auto page = serve_asset(ctx->assets, ctx->config.security, "/");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->content_security_policy);
    const std::string& header = *page->content_security_policy;
    EXPECT_EQ(page->body.find(style_nonce_placeholder), std::string::npos);
    const std::string in_page = only_nonce(page->body, "<style nonce=\"");
    ASSERT_FALSE(in_page.empty());
    EXPECT_EQ(only_nonce(header, "'nonce-"), in_page);
    EXPECT_NE(in_page, previous);  // every serving gets its own
    previous = in_page;
    // The script is admitted by its hash beside the shipped sources.
    const std::string script_src =
        "script-src 'self' " + std::string(build::hosted_origin) + " " + hash;
    EXPECT_NE(header.find(script_src + ";"), std::string::npos) << header;
  }
}

// On a body without placeholders, served_policy appends a script-src directive when there is none,
// or extends the existing one in place. It adds 'self' only when missing, then the hashes, and
// leaves the other directives where they are.
TEST(ServedPolicy, PagesWithoutPlaceholdersGainOnlyTheirHashes) {
  const std::vector<CspHash> hashes{{CspHash::Kind::Script, "'sha256-A'"},
                                    {CspHash::Kind::Script, "'sha256-B'"}};
  const std::tuple<std::string_view, std::string_view> cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src https://h", "script-src https://h 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'self'; object-src 'none'",
       "script-src 'self' 'sha256-A' 'sha256-B'; object-src 'none'"},
  };
  for (const auto& [policy, want] : cases) {
    SCOPED_TRACE(policy);
    SecuritySettings s;
    s.csp = std::string(policy);
    const auto served = served_policy("<p>", hashes, s);
    EXPECT_EQ(served.body, "<p>");
    EXPECT_EQ(served.content_security_policy, want);
  }
  // No policy configured: the page goes out untouched and without a header.
  const std::string with_token = "<style nonce=\"" + std::string(style_nonce_placeholder) + "\">";
  // With no policy configured, even a body holding the placeholder goes out as is and gets no
  // header.
  const auto bare = served_policy(with_token, hashes, SecuritySettings{});
  EXPECT_EQ(bare.body, with_token);
  EXPECT_FALSE(bare.content_security_policy);
}

}  // namespace
}  // namespace vx::config
