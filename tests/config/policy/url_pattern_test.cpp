/*
 * Checks UrlPattern::compile and matches. A pattern with no path, or with just "/", accepts any
 * URL of the same origin, comparing scheme and host without regard to case and treating the
 * default port as equal to no port. A pattern that gives a path, query or fragment needs all of
 * them literally. Compile refuses wildcard, named-segment, regex and userinfo syntax, with an
 * error that quotes the pattern text.
 */
#include "config/policy/url_pattern.hpp"

#include <gtest/gtest.h>

namespace vx::config {
namespace {

struct UrlCase {
  const char* url;
  bool matches;
};

TEST(UrlPattern, BareOriginCoversEveryPageOfThatOriginAndNothingElse) {
  auto p = UrlPattern::compile("https://studio.vexa.invalid");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->source(), "https://studio.vexa.invalid");
  // Rejected cases cover a different scheme or port, a trailing-dot host, subdomains, suffix
  // tricks, the origin buried in a path, userinfo on either side of '@', bad ports, a missing
  // "//", and empty or "null" input.
  const UrlCase cases[] = {
      {"https://studio.vexa.invalid", true},
      {"https://studio.vexa.invalid/", true},
      {"https://studio.vexa.invalid/dashboard", true},
      {"https://studio.vexa.invalid/dashboard?tab=1#top", true},
      {"https://studio.vexa.invalid/login?next=/dashboard", true},
      {"HTTPS://Studio.Vexa.Invalid/dashboard", true},
      {"https://studio.vexa.invalid:443/dashboard", true},
      {"http://studio.vexa.invalid", false},
      {"wss://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid:8443", false},
      {"https://studio.vexa.invalid.", false},
      {"https://sub.studio.vexa.invalid", false},
      {"https://studio.vexa.invalid.evil.example", false},
      {"https://evil.example/https://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid@evil.example", false},
      {"https://evil.example@studio.vexa.invalid", false},
      {"https://studio.vexa.invalid:abc", false},
      {"https://studio.vexa.invalid:99999", false},
      {"https:studio.vexa.invalid", false},
      {"vexa://localhost", false},
      {"null", false},
      {"", false},
  };
  // Every case runs even after a mismatch, and each failure reports its URL.
  for (const auto& c : cases) EXPECT_EQ(p->matches(c.url), c.matches) << c.url;
}

TEST(UrlPattern, PortOfTheTextIsPartOfTheOrigin) {
  auto p = UrlPattern::compile("http://127.0.0.1:8080");
  ASSERT_TRUE(p) << p.error();
  // "08080" is read as the number 8080, so it matches; a different port, the host "localhost" in
  // place of the IP, or a missing port does not.
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:08080/dashboard", true},
      {"http://127.0.0.1:8081", false},
      {"http://127.0.0.1", false},
      {"http://localhost:8080", false},
      {"https://127.0.0.1:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p->matches(c.url), c.matches) << c.url;

  auto default_port = UrlPattern::compile("https://studio.vexa.invalid:443");
  ASSERT_TRUE(default_port);
  // Writing :443 for https is the same as writing no port, so the bare origin still matches.
  EXPECT_TRUE(default_port->matches("https://studio.vexa.invalid"));
}

TEST(UrlPattern, GivenPathQueryAndFragmentAreLiteral) {
  auto p = UrlPattern::compile("https://x.example/app?mode=a#b");
  ASSERT_TRUE(p) << p.error();
  // Dropping the fragment or changing the path fails, because once a path is given, the path,
  // query and fragment all have to be equal.
  EXPECT_TRUE(p->matches("https://x.example/app?mode=a#b"));
  EXPECT_FALSE(p->matches("https://x.example/app?mode=a"));
  EXPECT_FALSE(p->matches("https://x.example/app/x?mode=a#b"));
  EXPECT_FALSE(p->matches("https://x.example/?mode=a#b"));

  auto slash = UrlPattern::compile("https://x.example/");  // "/" widens like no path
  ASSERT_TRUE(slash);
  EXPECT_TRUE(slash->matches("https://x.example/deep/page?q"));
}

TEST(UrlPattern, RefusesPatternSyntaxItDoesNotOffer) {
  for (const char* text : {"studio.vexa.invalid", "https://", "https://*.vexa.invalid",
                           "https://:name.invalid", "https://u:p@x.example", "https://x.example:*",
                           "https://x.example/(.*)", "https://x.example/:id"}) {
    auto p = UrlPattern::compile(text);
    ASSERT_FALSE(p) << text;
    // Each error starts with the pattern in backticks followed by ": ", and the reason comes after
    // that.
    EXPECT_TRUE(p.error().starts_with(std::string("invalid URL pattern `") + text + "`: "))
        << p.error();
  }
}

}  // namespace
}  // namespace vx::config
