/*
 * Exercises the policy for serving local files over the asset protocol, from address to reply. A
 * scope accepts only canonical absolute paths that match an allowed glob and no denied one. Paths
 * convert to and from percent-encoded local-file addresses. A Range header plus the file size,
 * with an optional length cap, yields a decision, and the reply plan turns that decision into a
 * status, a byte span and headers. File-kind, file-system and content-type checks decide whether
 * and how bytes may go out. A decoded address can still hold `..`, and only the scope check
 * refuses it, so decoding must be followed by that check.
 */
#include "config/policy/asset_protocol.hpp"

#include <gtest/gtest.h>

#include "config/policy/security.hpp"

namespace vx::config {
namespace {

// Builds a scope from pattern literals and turns a construction failure into a test failure
// carrying the reason from make; the spans point straight into the initializer lists, which
// outlive the make call.
AssetScope scope(std::initializer_list<std::string_view> allowed,
                 std::initializer_list<std::string_view> denied = {}) {
  auto s = AssetScope::make(std::span(allowed.begin(), allowed.size()),
                            std::span(denied.begin(), denied.size()));
  EXPECT_TRUE(s) << s.error();
  return std::move(*s);
}

TEST(AssetScope, EverythingScopeAllowsEveryCanonicalPathAndNothingElse) {
  // The shipped scope holds the single pattern `**`, which matches any text, so every refusal
  // below comes from the canonical-path check and not from a pattern.
  const AssetScope all = shipped_security_settings("https://studio.vexa.invalid").asset_scope;
  // The root, spaces, a literal `%20` and a leading-dot component all still count as canonical.
  for (const char* path : {"/", "/home/u/clip.mp4", "/tmp/a b/c%20d.wav", "/.hidden/x"})
    EXPECT_TRUE(asset_scope_allows(all, path)) << path;
  // Not canonical: refused whatever the patterns say, so nothing skips the resolution step.
  const std::string refused[] = {"",    "home/u/clip.mp4", "/a/../etc/passwd", "/a/./b", "//a",
                                 "/a//b", "/a/", "/..", std::string("/a\0b", 4)};
  // Refused forms: empty, relative, a `..` or `.` component, an empty component from a doubled
  // slash, a trailing slash on a non-root path, and an embedded NUL; that last one needs the
  // explicit length 4, since building from a C string would stop at the NUL.
  for (const std::string& path : refused)
    EXPECT_FALSE(asset_scope_allows(all, path)) << path;
}

TEST(AssetScope, NarrowedScopeHonoursAllowedAndDeniedPatterns) {
  // A path must match an allowed pattern and no denied one; denied wins, so the private subtree
  // stays closed inside the open media tree.
  const AssetScope media = scope({"/srv/media/**", "/home/*/Videos/*.mp4"}, {"/srv/media/private/**"});
  const std::pair<const char*, bool> cases[] = {
      {"/srv/media/a.mp4", true},
      {"/srv/media/deep/er/a.wav", true},
      {"/srv/media/private/a.mp4", false},
      {"/srv/mediax/a.mp4", false},
      {"/srv/media", false},
      {"/home/u/Videos/a.mp4", true},
      {"/home/u/Videos/sub/a.mp4", false},
      {"/home/u/Videos/a.mkv", false},
      {"/etc/passwd", false},
  };
  // `/srv/mediax` misses because `**` begins after a slash, bare `/srv/media` misses because the
  // pattern needs that slash, and `*` in the Videos pattern spans one component, so a subdirectory
  // is refused.
  for (const auto& [path, allowed] : cases) EXPECT_EQ(asset_scope_allows(media, path), allowed) << path;

  const std::string_view bad[] = {"/srv/[media"};
  // An unclosed `[` cannot compile, so make returns an error instead of a scope.
  EXPECT_FALSE(AssetScope::make(bad));
}

TEST(AssetAddress, PathsRoundTripThroughTheAddress) {
  // Spaces, a literal percent sign, `?`, `#`, multi-byte UTF-8, punctuation and the bare root must
  // all decode back byte for byte.
  for (const char* path : {"/home/u/clip.mp4", "/tmp/a b/c%20d?.wav", "/x/#1/\xC3\xA9t\xC3\xA9.mov",
                           "/a+b/~c_d-e.f", "/"}) {
    const std::string url = asset_url(path);
    EXPECT_TRUE(url.starts_with("asset://localhost/")) << url;
    // Offset 18 is the length of the scheme, host and slash prefix, so only the encoded path is
    // searched; a raw space, `?` or `#` there would end or split the address.
    EXPECT_EQ(url.find_first_of(" ?#", 18), std::string::npos) << url;
    auto back = asset_path(url);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, path);
  }
  // The whole path is encoded as one segment, slashes included: `/` becomes %2F and the space %20.
  EXPECT_EQ(asset_url("/a b/c.mp4"), "asset://localhost/%2Fa%20b%2Fc.mp4");
}

TEST(AssetAddress, AcceptsBothPathFormsAndRefusesMalformedAddresses) {
  // Plain slashes are accepted as well as the encoded form, a query and fragment are dropped,
  // escapes decode in either letter case, and an address with no path means the root.
  const std::pair<const char*, const char*> good[] = {
      {"asset://localhost/%2Fhome%2Fa.mp4", "/home/a.mp4"},
      {"asset://localhost/home/a.mp4", "/home/a.mp4"},
      {"asset://localhost/home/a.mp4?t=3#x", "/home/a.mp4"},
      {"asset://localhost/%2fsrv%2F%2e%2E%2Fetc", "/srv/../etc"},  // judged by the scope later
      {"asset://localhost", "/"},
  };
  for (const auto& [url, path] : good) {
    auto p = asset_path(url);
    ASSERT_TRUE(p) << url << ": " << p.error();
    EXPECT_EQ(*p, path) << url;
  }
  // Each malformed address is refused with a fixed message: a wrong scheme or host (a longer host
  // is not taken as a prefix match), a non-hex or truncated escape, or an escape that decodes to
  // NUL.
  const std::pair<const char*, const char*> bad[] = {
      {"http://asset.localhost/%2Fa", "not a local-file address"},
      {"asset://localhost.evil/%2Fa", "not a local-file address"},
      {"asset://localhost/%zz", "bad percent-escape in the path"},
      {"asset://localhost/a%4", "bad percent-escape in the path"},
      {"asset://localhost/a%", "bad percent-escape in the path"},
      {"asset://localhost/a%00.mp4", "the path holds a NUL byte"},
  };
  for (const auto& [url, error] : bad) {
    auto p = asset_path(url);
    ASSERT_FALSE(p) << url;
    EXPECT_EQ(p.error(), error);
  }
}

TEST(AssetRange, DecidesWholePartialOrUnsatisfiable) {
  using Kind = RangeDecision::Kind;
  // One row per header: the expected kind and, for Partial only, the inclusive first and last byte
  // indices; they go unchecked for other kinds.
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  };
  // For a 1000-byte file, `-100` is the last 100 bytes, 900 to 999. A suffix longer than the file,
  // or an end past it, is clipped to 999, and an end too large for 64 bits is clipped rather than
  // failing. A start at or past the size, or a zero-length suffix, is unsatisfiable. An empty file
  // satisfies no range, yet with no header it is still Whole. The unit and separators are read
  // without regard to case or spaces.
  const Case cases[] = {
      {std::nullopt, 1000, Kind::Whole, 0, 0},
      {"bytes=0-99", 1000, Kind::Partial, 0, 99},
      {"bytes=100-", 1000, Kind::Partial, 100, 999},
      {"bytes=-100", 1000, Kind::Partial, 900, 999},
      {"bytes=-2000", 1000, Kind::Partial, 0, 999},
      {"bytes=990-2000", 1000, Kind::Partial, 990, 999},
      {"bytes=999-999", 1000, Kind::Partial, 999, 999},
      {"BYTES = 0 - 0", 1000, Kind::Partial, 0, 0},
      {"bytes=0-99999999999999999999999", 1000, Kind::Partial, 0, 999},
      {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=1000-1001", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
      {std::nullopt, 0, Kind::Whole, 0, 0},
      // Ignored: served whole.
      {"bytes=5-1", 1000, Kind::Whole, 0, 0},
      {"items=0-1", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1,5-6", 1000, Kind::Whole, 0, 0},
      {"bytes=abc", 1000, Kind::Whole, 0, 0},
      {"bytes=1-x", 1000, Kind::Whole, 0, 0},
      {"bytes=+1-2", 1000, Kind::Whole, 0, 0},
      {"bytes", 1000, Kind::Whole, 0, 0},
      {"", 1000, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    const auto d = decide_range(c.header, c.size);
    // Labels each failure with the header, or (none) when absent, and the file size.
    const std::string label = std::string(c.header.value_or("(none)")) + " of " + std::to_string(c.size);
    EXPECT_EQ(d.kind, c.kind) << label;
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(d.first, c.first) << label;
      EXPECT_EQ(d.last, c.last) << label;
    }
  }
}

// The optional third argument caps the span: an over-long range keeps its start and is shortened,
// never shifted.
TEST(AssetRange, LongRangesAreCutToTheCapFromTheirStart) {
  using Kind = RangeDecision::Kind;
  constexpr std::uint64_t mib = 1 << 20;
  // With mib = 2^20 = 1048576, an open range over 100 MiB capped at 8 MiB ends at 8 * 1048576 - 1
  // = 8388607.
  const auto open = decide_range("bytes=0-", 100 * mib, 8 * mib);
  EXPECT_EQ(open.kind, Kind::Partial);
  EXPECT_EQ(open.first, 0u);
  EXPECT_EQ(open.last, 8 * mib - 1);
  // The suffix is resolved first, to 990 through 999, then cut to four bytes from its start,
  // giving 990 through 993.
  const auto suffix = decide_range("bytes=-10", 1000, 4);
  EXPECT_EQ(suffix.first, 990u);
  EXPECT_EQ(suffix.last, 993u);
  const auto short_one = decide_range("bytes=5-6", 1000, 4);  // within the cap: untouched
  EXPECT_EQ(short_one.last, 6u);
  // The cap cannot rescue a start past the end: 2000 of a 1000-byte file stays unsatisfiable.
  EXPECT_EQ(decide_range("bytes=2000-", 1000, 4).kind, Kind::Unsatisfiable);

  // The reply reports the cut span, 10 to 13, in both Content-Range and Content-Length, so the
  // client learns how much it got and can ask again from byte 14.
  const auto reply = plan_asset_reply("bytes=10-", 1000, "video/mp4", 4);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.offset, 10u);
  EXPECT_EQ(reply.length, 4u);
  EXPECT_EQ(*reply.header("Content-Range"), "bytes 10-13/1000");
  EXPECT_EQ(*reply.header("Content-Length"), "4");
}

// A 206 carries Content-Range and a length equal to the span, a 200 covers the whole file without
// Content-Range, and a 416 has length 0 and a Content-Range of `*` over the size.
TEST(AssetReplyPlan, StatusHeadersAndByteSpan) {
  const auto partial = plan_asset_reply("bytes=100-199", 1000, "video/mp4");
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(partial.offset, 100u);
  EXPECT_EQ(partial.length, 100u);
  ASSERT_TRUE(partial.header("Content-Range"));
  EXPECT_EQ(*partial.header("Content-Range"), "bytes 100-199/1000");
  EXPECT_EQ(*partial.header("Content-Length"), "100");
  EXPECT_EQ(*partial.header("Content-Type"), "video/mp4");
  EXPECT_EQ(*partial.header("Accept-Ranges"), "bytes");
  // Content-Range must appear among the exposed headers, or page script could not read it from a
  // cross-origin reply.
  EXPECT_NE(partial.header("Access-Control-Expose-Headers")->find("Content-Range"), std::string::npos);

  const auto whole = plan_asset_reply(std::nullopt, 1000, "audio/wav");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.offset, 0u);
  EXPECT_EQ(whole.length, 1000u);
  EXPECT_EQ(*whole.header("Content-Length"), "1000");
  EXPECT_FALSE(whole.header("Content-Range"));

  const auto past = plan_asset_reply("bytes=5000-", 1000, "audio/wav");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.length, 0u);
  EXPECT_EQ(*past.header("Content-Range"), "bytes */1000");

  // Every planned reply carries the same fixed allowed origin, whatever its status.
  for (const AssetReply* r : {&partial, &whole, &past}) {
    ASSERT_TRUE(r->header("Access-Control-Allow-Origin"));
    EXPECT_EQ(*r->header("Access-Control-Allow-Origin"), "vexa://localhost");
  }
  // Refusals carry that origin too, with an empty body, so the page gets the status itself instead
  // of a blocked response.
  for (int status : {400, 403, 404, 500}) {
    const auto r = refused_asset_reply(status);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.length, 0u);
    ASSERT_TRUE(r.header("Access-Control-Allow-Origin"));
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "vexa://localhost");
  }
}

TEST(AssetFile, OnlyRegularFilesOnOrdinaryFileSystemsAreServed) {
  constexpr std::uint64_t ext4 = 0xEF53, tmpfs = 0x01021994, btrfs = 0x9123683E, proc = 0x9fa0,
                          sysfs = 0x62656572, debugfs = 0x64626720;
  struct Case {
    FileKind kind;
    std::uint64_t fs;
    bool servable;
  };
  // Only a regular file outside the pseudo file systems is servable: every other kind is refused
  // even on ext4 or tmpfs, and a regular file is refused on proc, sysfs or debugfs.
  const Case cases[] = {
      {FileKind::Regular, ext4, true},          {FileKind::Regular, tmpfs, true},
      {FileKind::Regular, btrfs, true},         {FileKind::Regular, proc, false},
      {FileKind::Regular, sysfs, false},        {FileKind::Regular, debugfs, false},
      {FileKind::Fifo, ext4, false},            {FileKind::Directory, ext4, false},
      {FileKind::CharDevice, tmpfs, false},     {FileKind::BlockDevice, tmpfs, false},
      {FileKind::Socket, ext4, false},          {FileKind::Symlink, ext4, false},
      {FileKind::Other, ext4, false},
  };
  // The kind is printed as an int and the file-system number in hex to label failures.
  for (const auto& c : cases)
    EXPECT_EQ(servable_file(c.kind, c.fs), c.servable)
        << static_cast<int>(c.kind) << " on " << std::hex << c.fs;
  // pseudo_file_system gives the name of a refused file system and nothing for an ordinary one.
  EXPECT_EQ(pseudo_file_system(proc), "proc");
  EXPECT_FALSE(pseudo_file_system(ext4));
}

TEST(AssetFile, ContentTypeByExtensionNeverMarkupOrScript) {
  // The extension comes from the last component and is matched without case; a name that is only
  // `.mp4` has no extension, and HTML, script and SVG fall back to octet-stream, so served bytes
  // never get a markup or script type.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/a.mp4", "video/mp4"},       {"/m/A.MP4", "video/mp4"},
      {"/m/a.webm", "video/webm"},     {"/m/a.mov", "video/quicktime"},
      {"/m/a.wav", "audio/wav"},       {"/m/a.mp3", "audio/mpeg"},
      {"/m/a.png", "image/png"},       {"/m/a.jpeg", "image/jpeg"},
      {"/m/a.woff2", "font/woff2"},    {"/m/a.vtt", "text/vtt"},
      {"/m/a.html", "application/octet-stream"}, {"/m/a.js", "application/octet-stream"},
      {"/m/a.svg", "application/octet-stream"},  {"/m/.mp4", "application/octet-stream"},
      {"/m.mp4/a", "application/octet-stream"},  {"/m/a", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(asset_mime_type(path), mime) << path;
}

}  // namespace
}  // namespace vx::config
