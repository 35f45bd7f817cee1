/*
 * Checks parse_url, the URL parser whose results give href, origin and the separate parts. The
 * tests expect browser-style behaviour for http(s), which includes lower-casing, dropping default
 * ports, resolving dot segments, normalising IPv4 and IPv6, and percent-encoding. Other schemes
 * keep their host as written, and text without "//" becomes an opaque path. The tests also cover
 * rejection messages, serialising and reparsing to the same value, and same_origin, which accepts
 * only two equal bare origins.
 */
#include <gtest/gtest.h>

#include "config/url.hpp"

namespace vx::config {
namespace {

// Expected values for one input; port is empty when none is given or when it equals the scheme's
// default.
struct Parsed {
  std::string_view input, href, origin, host, path;
  std::optional<std::uint16_t> port;
};

TEST(ParseUrl, SplitsAndNormalisesTheParts) {
  const Parsed cases[] = {
      {"http://localhost:3003/dashboard", "http://localhost:3003/dashboard",
       "http://localhost:3003", "localhost", "/dashboard", 3003},
      {"https://studio.vexa.invalid", "https://studio.vexa.invalid/",
       "https://studio.vexa.invalid", "studio.vexa.invalid", "/", std::nullopt},
      // Default port dropped, scheme and host lower-cased.
      {"HTTPS://Studio.VEXA.invalid:443/A/b", "https://studio.vexa.invalid/A/b",
       "https://studio.vexa.invalid", "studio.vexa.invalid", "/A/b", std::nullopt},
      {"http://127.0.0.1:8080/api/health?x=1#top", "http://127.0.0.1:8080/api/health?x=1#top",
       "http://127.0.0.1:8080", "127.0.0.1", "/api/health", 8080},
      // Dot segments, backslashes and spaces in special URLs.
      {"http://h/a/./b/../c d", "http://h/a/c%20d", "http://h", "h", "/a/c%20d", std::nullopt},
      {"http:\\\\h\\x", "http://h/x", "http://h", "h", "/x", std::nullopt},
      // IPv4 in its odd forms, IPv6 compressed.
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "/", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]:8000/", "http://[::1]:8000/", "http://[::1]:8000", "[::1]", "/",
       8000},
      {"http://[2001:db8::ffff:192.0.2.1]/", "http://[2001:db8::ffff:c000:201]/",
       "http://[2001:db8::ffff:c000:201]", "[2001:db8::ffff:c000:201]", "/", std::nullopt},
      // Our own scheme keeps its host as written and has a tuple origin.
      {"vexa://localhost/boot.js", "vexa://localhost/boot.js", "vexa://localhost", "localhost",
       "/boot.js", std::nullopt},
      {"ipc://localhost/plugin%3Aevent%7Clisten", "ipc://localhost/plugin%3Aevent%7Clisten",
       "ipc://localhost", "localhost", "/plugin%3Aevent%7Clisten", std::nullopt},
      // Without "//" the text before ":" is a scheme and the rest an opaque path.
      {"localhost:3003/x", "localhost:3003/x", "null", "", "3003/x", std::nullopt},
      {"data:text/plain,hi", "data:text/plain,hi", "null", "", "text/plain,hi", std::nullopt},
      {"file:///tmp/a b", "file:///tmp/a%20b", "null", "", "/tmp/a%20b", std::nullopt},
      // Non-ASCII path bytes are percent-encoded.
      {"https://h/\xC3\xA9", "https://h/%C3%A9", "https://h", "h", "/%C3%A9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error();
    // href is the full serialisation; the bare-origin case gains a trailing "/" there, but its
    // origin has none.
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(ParseUrl, KeepsUserinfoQueryAndFragmentApart) {
  // Userinfo stays as written, a space in the query becomes %20, a backtick in the fragment
  // becomes %60, and the origin leaves out userinfo but keeps the non-default port 8443.
  auto url = parse_url("https://user:pa%20ss@h:8443/p?q=a b#f`");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->query, "q=a%20b");
  EXPECT_EQ(url->fragment, "f%60");
  EXPECT_EQ(url->origin(), "https://h:8443");
}

TEST(ParseUrl, RejectsWithTheValidationError) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "relative URL without a base"},
      {"/dashboard", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://:443/", "empty host"},
      {"http://user@/", "empty host"},
      {"http://localhost:99999/dashboard", "invalid port number"},
      {"http://h:80a/", "invalid port number"},
      {"http://h:-1/", "invalid port number"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://%41%00/", "invalid domain character"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1::2]/", "invalid IPv6 address"},
      {"http://b\xC3\xBC" "cher.de/", "invalid international domain name"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto url = parse_url(input);
    ASSERT_FALSE(url) << url->href();
    EXPECT_EQ(url.error(), error);
  }
}

// Serialising and parsing again gives the same URL: a host-less path that starts with an empty
// segment keeps "/." in front, or "//" would turn its first segment into a host.
TEST(ParseUrl, HrefParsesBackToTheSameUrl) {
  // "%2e" counts as a dot segment, so "/%2e//etc" reduces to an empty first segment that needs the
  // "/." guard; "/a/..//b" ends up the same way.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fle:/%2e//etc/passwd", "fle:/.//etc/passwd"},
      {"fle:/.//etc/passwd", "fle:/.//etc/passwd"},
      {"web+x:/a/..//b?q#f", "web+x:/.//b?q#f"},
      {"fle:/a//b", "fle:/a//b"},
      {"fle://h//p", "fle://h//p"},
      {"fle:///x", "fle:///x"},
      {"fle:/x", "fle:/x"},
      {"http://h//a", "http://h//a"},
      {"file:////srv/share", "file:////srv/share"},
      {"data:text/plain,//x", "data:text/plain,//x"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    auto url = parse_url(input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), href);
    // Reparsing must give an equal URL, not only the same text, so no part may move between host
    // and path.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *url);
    EXPECT_EQ(again->href(), href);
  }
}

TEST(SameOrigin, ComparesExactOriginsOnly) {
  // Both sides must be bare origins: a trailing "/", a path or a query makes a side unequal.
  // "null", file URLs and empty text never match, even against themselves.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"https://studio.vexa.invalid", "https://studio.vexa.invalid", true},
      {"https://STUDIO.vexa.invalid:443", "https://studio.vexa.invalid", true},
      {"vexa://localhost", "vexa://localhost", true},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000", true},
      {"http://127.0.0.1:4001", "http://127.0.0.1:4000", false},
      {"http://studio.vexa.invalid", "https://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid.evil.test", "https://studio.vexa.invalid", false},
      {"https://evil.test@studio.vexa.invalid", "https://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid/", "https://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid/dashboard", "https://studio.vexa.invalid", false},
      {"https://studio.vexa.invalid?x", "https://studio.vexa.invalid", false},
      {"null", "null", false},
      {"file:///", "file:///", false},
      {"", "", false},
  };
  for (const auto& [a, b, same] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + std::string(b));
    EXPECT_EQ(same_origin(a, b), same);
  }
}

}  // namespace
}  // namespace vx::config
