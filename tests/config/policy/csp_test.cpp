/*
 * Tests the Content-Security-Policy layer: the shipped and development policy texts, a parser and
 * writer for directive lists, and completion. Completion swaps the nonce placeholders in a served
 * page for fresh nonces and adds those nonces, 'self' and any supplied hashes to script-src and
 * style-src. The shipped settings bundle the policy with the asset scope and capability, and
 * complete_page_policy runs completion for one page using those settings. An injectable nonce
 * source lets tests fix nonce values; without one, each serving draws new values.
 */
#include "config/policy/csp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "build_settings.hpp"

namespace vx::config {
namespace {

// Replaces every occurrence, resuming the search after the inserted text; callers below pass a
// replacement that contains the searched text, and rescanning it would loop forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The policies with this platform's bridge and local-file addresses written in the form
// "http://ipc.localhost" / "http://asset.localhost" of the original web-view runtime.
std::string with_http_host_forms(std::string policy) {
  // Each swap lengthens an address by five bytes: 15 to 20 for the bridge form, 17 to 22 for the
  // asset form.
  policy = replace_all(std::move(policy), "ipc://localhost", "http://ipc.localhost");
  return replace_all(std::move(policy), "asset://localhost", "http://asset.localhost");
}

// The exact shipped text; the origin appears in five directives: default, script, style, font and
// connect.
std::string expected_shipped(std::string_view o) {
  const std::string origin(o);
  return "default-src 'self' " + origin + "; script-src 'self' " + origin +
         "; style-src 'self' 'unsafe-inline' " + origin +
         "; img-src 'self' data: blob: https: asset: asset://localhost; font-src 'self' data: " +
         origin + "; connect-src 'self' ipc: ipc://localhost " + origin +
         " asset: asset://localhost; media-src 'self' blob: asset: asset://localhost"
         "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

// The development policy names no origin, allows inline and eval scripts, and allows local ws and
// http servers on any port.
const std::string expected_development =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: asset: asset://localhost; "
    "font-src 'self' data:; connect-src 'self' ipc: ipc://localhost ws://localhost:* "
    "http://localhost:* asset: asset://localhost; media-src 'self' blob: asset: asset://localhost";

// Fixed nonces for exact texts: 11, 22, 33, ...
NonceSource counting() {
  // Each call adds 11 to the captured counter, which persists between calls because the lambda is
  // mutable.
  return [n = std::uint64_t{0}]() mutable { return n += 11; };
}

// The nonces of one directive in a header, in order.
std::vector<std::string> header_nonces(const std::string& header, const std::string& directive) {
  // Uses the first directive with that name. For a source such as `'nonce-11'`, substr(7, size -
  // 8) skips the seven-character prefix and the closing quote, leaving `11`. Returns empty when
  // the directive is absent.
  for (const auto& d : parse_csp(header)) {
    if (d.name != directive) continue;
    std::vector<std::string> out;
    for (const auto& s : d.sources)
      if (s.starts_with("'nonce-")) out.push_back(s.substr(7, s.size() - 8));
    return out;
  }
  return {};
}

std::vector<std::string> page_nonces(const std::string& page) {
  std::vector<std::string> out;
  // Collects the decimal nonce attribute values in page order.
  const std::regex nonce("nonce=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), nonce); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// String copies of the placeholders, so test pages can be assembled with +.
const std::string style_ph(style_nonce_placeholder);
const std::string script_ph(script_nonce_placeholder);

TEST(Policies, ShippedAndDevelopmentTextsByteForByte) {
  // Checked for three origins, including the one built into the program.
  for (std::string_view origin : {std::string_view("https://studio.vexa.invalid"),
                                  std::string_view("http://127.0.0.1:41234"),
                                  vx::build::hosted_origin}) {
    const std::string csp = shipped_csp(origin);
    EXPECT_EQ(csp, expected_shipped(origin));
    EXPECT_EQ(parse_csp(csp).size(), 10u);
    // In host form the text is 354 fixed bytes plus five copies of the origin, one per directive
    // that names it.
    EXPECT_EQ(with_http_host_forms(csp).size(), 354 + 5 * origin.size());
  }
  EXPECT_EQ(development_csp(), expected_development);
  EXPECT_EQ(parse_csp(development_csp()).size(), 7u);
  // Seven directives; the development text holds four local addresses, so host form adds 4 * 5 =
  // 20 bytes, reaching 355.
  EXPECT_EQ(with_http_host_forms(development_csp()).size(), 355u);
}

TEST(Policies, ShippedSettingsCarryBothPoliciesTheScopeAndTheCapability) {
  // The shipped settings carry both policies, no extra response headers, the single default
  // capability, no completion exemptions, a `**` scope with no denials, and prototype freezing
  // off; calling without an origin uses the build's hosted origin.
  const SecuritySettings s = shipped_security_settings("https://studio.vexa.invalid");
  EXPECT_EQ(s.csp, expected_shipped("https://studio.vexa.invalid"));
  EXPECT_EQ(s.dev_csp, expected_development);
  EXPECT_FALSE(s.response_headers);
  EXPECT_EQ(s.capabilities, std::vector<std::string>{"default"});
  EXPECT_FALSE(completion_exempts(s.csp_completion_exempt, "script-src"));
  EXPECT_FALSE(completion_exempts(s.csp_completion_exempt, "style-src"));
  ASSERT_EQ(s.asset_scope.allowed.size(), 1u);
  EXPECT_EQ(s.asset_scope.allowed[0].source(), "**");
  EXPECT_TRUE(s.asset_scope.denied.empty());
  EXPECT_EQ(s.page_pattern, "brownfield");
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_EQ(shipped_security_settings().csp, shipped_csp(vx::build::hosted_origin));
}

TEST(PolicyText, ParsesTrimsAndWritesBack) {
  const std::string shipped = shipped_csp("https://studio.vexa.invalid");
  // Writing a parsed shipped policy gives back exactly the same text.
  EXPECT_EQ(write_csp(parse_csp(shipped)), shipped);

  // Directive names are folded to lower case, runs of spaces and empty directives are dropped, and
  // a repeated directive is dropped after its first appearance.
  const CspPolicy odd = parse_csp("  Script-Src  'self'   a ;; style-src b;script-src c;  ");
  const CspPolicy expected = {{"script-src", {"'self'", "a"}}, {"style-src", {"b"}}};
  EXPECT_EQ(odd, expected);  // the repeated script-src is ignored, as a browser ignores it
  EXPECT_EQ(write_csp(odd), "script-src 'self' a; style-src b");
  EXPECT_TRUE(parse_csp("").empty());
}

TEST(Completion, BootPageGetsOneStyleNonceAndTheScriptHash) {
  const std::string origin = "https://studio.vexa.invalid";
  const std::string page = "<style nonce=\"" + style_ph + "\">p{}</style><script src=\"boot.js\">";
  const std::string hash = "'sha256-" + std::string(43, 'A') + "='";
  // With no script placeholder, script-src gains only the hash and style-src the single nonce 11,
  // each appended after its directive's existing sources.
  const auto done = complete_policy(shipped_csp(origin), page, {{hash}, {}}, false, counting());

  EXPECT_EQ(done.page, "<style nonce=\"11\">p{}</style><script src=\"boot.js\">");
  std::string expected = expected_shipped(origin);
  expected = replace_all(expected, "script-src 'self' " + origin,
                         "script-src 'self' " + origin + " " + hash);
  expected = replace_all(expected, "style-src 'self' 'unsafe-inline' " + origin,
                         "style-src 'self' 'unsafe-inline' " + origin + " 'nonce-11'");
  EXPECT_EQ(done.header, expected);
}

TEST(Completion, EveryTokenGetsItsOwnFreshNonceListedInPageOrder) {
  const std::string page = "<style nonce=\"" + style_ph + "\"></style><style nonce=\"" + style_ph +
                           "\"></style><b></b><style nonce=\"" + style_ph + "\"></style>";
  const std::string policy = shipped_csp("https://studio.vexa.invalid");
  // Uses the default nonce source, so the values are unknown; the checks cover count,
  // distinctness, agreement of header and page, removal of every placeholder, and decimal form
  // without leading zeros.
  const auto first = complete_policy(policy, page, {});
  const auto second = complete_policy(policy, page, {});

  for (const auto* done : {&first, &second}) {
    const auto in_page = page_nonces(done->page);
    ASSERT_EQ(in_page.size(), 3u);
    EXPECT_EQ(std::set<std::string>(in_page.begin(), in_page.end()).size(), 3u);
    EXPECT_EQ(header_nonces(done->header, "style-src"), in_page);  // header and body agree
    EXPECT_EQ(done->page.find(style_ph), std::string::npos);
    for (const auto& n : in_page) EXPECT_TRUE(n == "0" || n.front() != '0') << n;
  }
  // Two completions of the same page draw different nonces.
  EXPECT_NE(page_nonces(first.page), page_nonces(second.page));  // two servings differ
}

TEST(Completion, NothingToAddLeavesThePolicyAndPageAsTheyWere) {
  const std::string policy = shipped_csp("https://studio.vexa.invalid");
  const std::string page = "<p>no tokens</p>";
  // With no placeholders and no hashes, header and page come back unchanged.
  const auto done = complete_policy(policy, page, {});
  EXPECT_EQ(done.header, policy);
  EXPECT_EQ(done.page, page);

  // A hash alone completes its directive; the other stays as configured.
  const auto hashed = complete_policy("style-src x", page, {{"'sha256-h'"}, {}});
  // The first hash list feeds script-src, which is created after the existing directives with
  // 'self' first; style-src, with nothing to add, keeps its text.
  EXPECT_EQ(hashed.header, "style-src x; script-src 'self' 'sha256-h'");
}

TEST(Completion, SelfIsAddedOnceAndMissingDirectivesAreCreated) {
  struct Case {
    const char* policy;
    const char* header;
  };
  const std::string page = "<style nonce=\"" + style_ph + "\"></style><script nonce=\"" +
                           script_ph + "\"></script>";
  // Additions go in this order: 'self' only if absent, then nonces, then hashes, and a missing
  // script-src is appended before a missing style-src. Script placeholders take nonces before
  // style ones, so script gets 11 and style 22 even though the style element comes first.
  const Case cases[] = {
      {"style-src 'self' a; script-src 'self'",
       "style-src 'self' a 'nonce-22'; script-src 'self' 'nonce-11' 'sha256-s'"},
      {"style-src a; script-src b", "style-src a 'self' 'nonce-22'; script-src b 'self' 'nonce-11' 'sha256-s'"},
      {"default-src 'none'", "default-src 'none'; script-src 'self' 'nonce-11' 'sha256-s'; "
                             "style-src 'self' 'nonce-22'"},
      {"", "script-src 'self' 'nonce-11' 'sha256-s'; style-src 'self' 'nonce-22'"},
  };
  for (const auto& c : cases) {
    const auto done = complete_policy(c.policy, page, {{"'sha256-s'"}, {}}, false, counting());
    EXPECT_EQ(done.header, c.header) << c.policy;
    EXPECT_EQ(done.page, "<style nonce=\"22\"></style><script nonce=\"11\"></script>");
  }
}

TEST(Completion, ExemptDirectivesAreLeftAlone) {
  const std::string page = "<style nonce=\"" + style_ph + "\"></style><script nonce=\"" +
                           script_ph + "\"></script>";
  const CspHashSources hashes{{"'sha256-s'"}, {"'sha256-t'"}};

  // Passing true exempts both directives: header and page come back exactly as given, placeholders
  // included.
  const auto all = complete_policy("style-src a", page, hashes, true, counting());
  EXPECT_EQ(all.header, "style-src a");
  EXPECT_EQ(all.page, page);

  // A list exempts only the directives it names: the style placeholder and style-src stay as they
  // are, while script-src is created and still takes the first nonce, 11.
  const auto style_only = complete_policy("style-src a", page, hashes,
                                          std::vector<std::string>{"style-src"}, counting());
  EXPECT_EQ(style_only.header, "style-src a; script-src 'self' 'nonce-11' 'sha256-s'");
  EXPECT_EQ(style_only.page, "<style nonce=\"" + style_ph + "\"></style><script nonce=\"11\"></script>");
}

TEST(Completion, NonceIsTheDecimalOfSixtyFourRandomBits) {
  const std::string page = "<style nonce=\"" + style_ph + "\"><style nonce=\"" + style_ph + "\">";
  // The two extremes of 64 bits, 0 and 18446744073709551615, are written as full decimals with no
  // padding.
  std::uint64_t values[] = {0, 18446744073709551615u};
  std::size_t i = 0;
  // The source is called once per placeholder, in page order.
  const auto done =
      complete_policy("style-src 'self'", page, {}, false, [&] { return values[i++]; });
  EXPECT_EQ(done.header, "style-src 'self' 'nonce-0' 'nonce-18446744073709551615'");
}

TEST(Completion, PageBytesAreReadAsUtf8WithReplacement) {
  // The lone 0xFF byte is not valid UTF-8 and becomes U+FFFD (EF BF BD), while the valid two-byte
  // sequence passes through unchanged.
  const std::string page = "caf\xC3\xA9 \xFF <style nonce=\"" + style_ph + "\">";
  const auto done = complete_policy("style-src 'self'", page, {}, false, counting());
  EXPECT_EQ(done.page, "caf\xC3\xA9 \xEF\xBF\xBD <style nonce=\"11\">");
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // Valid one- to four-byte sequences pass unchanged. C0 can never lead, so each byte is replaced
  // alone. E0 must be followed by A0 to BF, ED by 80 to 9F and F4 by 80 to 8F, so a byte outside
  // that range ends the subpart and every byte gets its own replacement. A valid prefix cut short
  // becomes one replacement, and NUL is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},                   // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},           // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},           // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // past U+10FFFF
      {"\xF0\x9F\x98" "A", r + "A"},          // truncated, then a valid byte
      {"\xE2\x82", r},                       // truncated at the end
      {"\x80" "b", r + "b"},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(ServedPage, AbsentPolicySendsThePageUntouchedWithoutHeader) {
  SecuritySettings s = shipped_security_settings("https://studio.vexa.invalid");
  const std::string page = "<style nonce=\"" + style_ph + "\">";
  // Hashes are tagged by kind and routed to script-src or style-src accordingly.
  const CspHash hashes[] = {{CspHash::Kind::Script, "'sha256-s'"},
                            {CspHash::Kind::Style, "'sha256-t'"}};

  const ServedPage served = complete_page_policy(page, hashes, s, counting());
  ASSERT_TRUE(served.content_security_policy);
  EXPECT_EQ(served.body, "<style nonce=\"11\">");
  const auto policy = parse_csp(*served.content_security_policy);
  // In the shipped order, script-src is directive 1 and style-src directive 2; in style-src the
  // nonce sits just before the hash.
  EXPECT_EQ(policy[1].sources.back(), "'sha256-s'");
  EXPECT_EQ(policy[2].sources.back(), "'sha256-t'");
  EXPECT_EQ(policy[2].sources[policy[2].sources.size() - 2], "'nonce-11'");

  // With no policy there is no header at all, and the placeholder stays in the body.
  s.csp.reset();
  const ServedPage bare = complete_page_policy(page, hashes, s);
  EXPECT_EQ(bare.body, page);
  EXPECT_FALSE(bare.content_security_policy);
}

TEST(ServedPage, TheRealBootPageCarriesTheHeaderNonceOnItsStyleElement) {
  // Reads the boot page from the source tree as raw bytes, so completion sees the file exactly as
  // it is stored.
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/shell/index.html", std::ios::binary);
  ASSERT_TRUE(in) << "shell/index.html";
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto done = complete_policy(shipped_csp(vx::build::hosted_origin), page, {});
  const auto in_page = page_nonces(done.page);
  // The boot page holds exactly one style placeholder and no script placeholder, so script-src
  // gets no nonce.
  ASSERT_EQ(in_page.size(), 1u);
  EXPECT_EQ(header_nonces(done.header, "style-src"), in_page);
  EXPECT_TRUE(header_nonces(done.header, "script-src").empty());
}

}  // namespace
}  // namespace vx::config
