// What the boot page must hold to work under the served policy and to say what it says;
// its behaviour in the real web view is covered by the end-to-end tests.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/assets.hpp"

namespace vx::config {
namespace {

// Counts occurrences, overlaps included, because each search restarts one past the previous hit.
// "aa" occurs twice in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Decompresses both shipped assets once per test. An ASSERT failure in SetUp skips the test body.
class BootPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto table = compiled_assets();
    auto p = table.decompressed("/index.html");
    auto s = table.decompressed("/boot.js");
    ASSERT_TRUE(p && s);
    page = *p;
    script = *s;
  }
  std::string page, script;
};

// Exactly one style element exists and it carries the placeholder nonce. The script placeholder
// must not appear at all, since the script is admitted by its hash.
TEST_F(BootPage, StylesOnlyInTheOneNoncedStyleElement) {
  EXPECT_EQ(count(page, "<style"), 1u);
  EXPECT_EQ(count(page, std::string("<style nonce=\"") + std::string(style_nonce_placeholder) +
                            "\">"),
            1u);
  EXPECT_EQ(count(page, style_nonce_placeholder), 1u);
  EXPECT_EQ(count(page, script_nonce_placeholder), 0u);
  // A nonce in style-src disables 'unsafe-inline', so an attribute style would be dropped.
  EXPECT_EQ(count(page, "style="), 0u);
  // With no link elements, no external stylesheet can be fetched.
  EXPECT_EQ(count(page, "<link"), 0u);
}

// Deferred, so the first paint waits for neither the script's request nor its run; a classic
// script, so it still runs once the whole page is parsed and before DOMContentLoaded.
TEST_F(BootPage, OneDeferredExternalClassicScriptLastInTheBody) {
  // "defer" may appear only once in the whole page text, not just as an attribute.
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "defer"), 1u);
  const auto at = page.find("<script defer src=\"boot.js\"></script>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, page.find("</body>"));
  // The next '<' after the opening tag is the closing tag, so the element holds no inline code.
  EXPECT_EQ(page.find('<', at + 1), page.find("</script>"));
  // 9 is the length of "</script>". Only spaces and newlines may follow the element before
  // "</body>", so it is the last thing in the body.
  const std::string_view tail = std::string_view(page).substr(page.find("</script>") + 9);
  EXPECT_EQ(tail.find_first_not_of(" \n"), tail.find("</body>"));
  // These words are searched as plain text anywhere in the page, so they must not appear even in
  // styles or text.
  for (std::string_view attr : {"async", "module", "onclick", "onload", "javascript:"})
    EXPECT_EQ(count(page, attr), 0u) << attr;
}

// Each piece is searched for from just past the previous match, so the pieces must appear in this
// order without overlapping. Other markup may sit between them.
TEST_F(BootPage, HeadAndBodyInTheirOrder) {
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">"));
  const std::string_view in_order[] = {
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Vexa Studio</title>",
      "<style",
      "<p class=\"mark\">Vexa <span>Studio</span></p>",
      "<div id=\"pulse\" class=\"pulse\" aria-hidden=\"true\"></div>",
      "<p id=\"status\" class=\"status\" role=\"status\" aria-live=\"polite\">Starting\u2026</p>",
      "<button id=\"retry\" class=\"retry\" type=\"button\" hidden>Try again</button>",
      "<script defer src=\"boot.js\"></script>",
  };
  std::size_t from = 0;
  for (auto piece : in_order) {
    const auto at = page.find(piece, from);
    ASSERT_NE(at, std::string::npos) << piece;
    from = at + piece.size();
  }
}

// The rules are matched as literal text, so spacing and the trailing semicolons must be exactly as
// written.
TEST_F(BootPage, ThePaintedColoursAreInTheRules) {
  for (std::string_view rule :
       {"background: #0a0a0a;", "color: #6d4bff;", "background: #6d4bff;",
        "background: #5a31f5;", "outline: 2px solid #9374ff;", "color: #9ca3af;",
        "display: none !important;", "animation: pulse 1.4s ease-in-out infinite;",
        "@media (prefers-reduced-motion: reduce)", "letter-spacing: 0.18em;"})
    EXPECT_GE(count(page, rule), 1u) << rule;
}

TEST_F(BootPage, TheScriptTargetsTheHostedOrigin) {
  const std::string origin(build::hosted_origin);
  EXPECT_EQ(count(script, "const APP_ORIGIN = \"" + origin + "\";"), 1u);
  // The origin is substituted into the script, and this check ensures no copy of the token is left
  // behind.
  EXPECT_EQ(count(script, "__VX_HOSTED_ORIGIN__"), 0u);
  for (std::string_view line :
       {"const TARGET = APP_ORIGIN + \"/dashboard\";", "const PROBE = APP_ORIGIN + \"/api/health\";",
        "const PROBE_TIMEOUT_MS = 8000;", "const SLOW_NOTICE_MS = 2500;",
        "mode: \"no-cors\",", "cache: \"no-store\",", "window.location.replace(TARGET);",
        "window.addEventListener(\"online\""})
    EXPECT_EQ(count(script, line), 1u) << line;
}

TEST_F(BootPage, TheStatusTextsWithTheirEllipsisAndDash) {
  for (std::string_view text :
       {R"("Starting\u2026")", R"("Opening your dashboard\u2026")",
        R"("Still connecting \u2014 this can take a moment on a slow network.")",
        R"("Can't reach Vexa Studio. Check your connection and try again \u2014 " +)",
        R"("your projects and media are on this computer and are untouched.")"})
    EXPECT_EQ(count(script, text), 1u) << text;
  // Plain text only, never markup.
  EXPECT_EQ(count(script, "innerHTML"), 0u);
  // Status changes go only through this one textContent assignment.
  EXPECT_EQ(count(script, "statusEl.textContent = text;"), 1u);
}

}  // namespace
}  // namespace vx::config
