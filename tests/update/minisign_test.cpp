/*
 * Checks decode_public_key and verify_signature against key and signature files made by the real
 * minisign tool through the update_server helpers. Signature files travel base64-wrapped.
 * sig_lines unwraps one into its lines so a test can alter a single line, and join wraps the lines
 * back up, so each case reaches exactly one check. Every failure is matched on its full message
 * text.
 */
#include "update/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update/update_server.hpp"

namespace vx::update {
namespace {

using test::from_base64;
using test::to_base64;
using ::testing::HasSubstr;

// Views the string's bytes as the unsigned span verify_signature takes, without copying; the view
// is valid only while s lives.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The lines of a signature file, to be edited and put back together.
std::vector<std::string> sig_lines(std::string_view sig_b64) {
  // Splits on newlines only, and text after the last newline is dropped. Because join ends every
  // line with a newline, its output splits back into the same lines.
  std::vector<std::string> out;
  std::string file = from_base64(sig_b64), line;
  for (char c : file) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return out;
}
// Ends every line with a newline and wraps the whole text in base64 again, the form
// decode_public_key and verify_signature are given.
std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s.append(l).push_back('\n');
  return to_base64(s);
}

// The signed package. Only its bytes matter, and tests change its last byte to tamper with it.
const std::string package = "#!/bin/sh\necho the new release\n";

// The key file's first line is its untrusted comment, and it must end with the key id exactly as
// id_text renders it.
TEST(Minisign, TheTrustedKeyDecodesWithTheIdMinisignPrints) {
  auto key = decode_public_key(test::pubkey_base64());
  ASSERT_TRUE(key) << key.error();
  const std::string pub = from_base64(test::pubkey_base64());
  EXPECT_THAT(pub.substr(0, pub.find('\n')), ::testing::EndsWith(key->id_text()));
}

TEST(Minisign, BadKeysAreRefusedWithAReason) {
  // The second line of the real public key file, kept so that one case can pair a valid key line
  // with a wrong comment line.
  const std::string good_line = sig_lines(test::pubkey_base64())[1];
  // The cases run from the outer checks inward: the base64 wrapper, the comment line, the key
  // line's shape, then its two-byte algorithm tag, here Xd followed by 40 bytes.
  const std::pair<std::string, std::string_view> cases[] = {
      {"not base64!", "invalid public key: not base64"},
      {to_base64("untrusted comment: x\n"), "invalid public key: not a minisign public key file"},
      {to_base64("comment\n" + good_line + "\n"), "invalid public key: not a minisign public key file"},
      {to_base64("untrusted comment: x\nRWQ=\n"), "invalid public key: the key line is malformed"},
      {to_base64("untrusted comment: x\n" + to_base64("Xd" + std::string(40, 'k')) + "\n"),
       "invalid public key: unsupported key algorithm"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto key = decode_public_key(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), error);
  }
}

TEST(Minisign, PrehashedAndLegacySignaturesVerify) {
  auto key = decode_public_key(test::pubkey_base64());
  ASSERT_TRUE(key);
  // legacy selects minisign's -l mode, and signatures made either way must verify with the same
  // key.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    const std::string sig = test::sign(package, "trusted", legacy);
    // The first two decoded bytes of the signature line are the algorithm tag.
    EXPECT_EQ(from_base64(sig_lines(sig)[1]).substr(0, 2), legacy ? "Ed" : "ED");
    auto ok = verify_signature(as_bytes(package), sig, *key);
    EXPECT_TRUE(ok) << ok.error();
  }
}

TEST(Minisign, WhatWasNotSignedByTheTrustedKeyIsRefused) {
  auto key = decode_public_key(test::pubkey_base64());
  ASSERT_TRUE(key);
  const std::string sig = test::sign(package);

  // Each edited copy changes one thing in an otherwise valid signature file: the trusted comment
  // text, or one byte of the algorithm tag.
  std::vector<std::string> edited_comment = sig_lines(sig);
  edited_comment[2] = "trusted comment: vexa test release, edited";
  std::vector<std::string> unknown_alg = sig_lines(sig);
  std::string raw = from_base64(unknown_alg[1]);
  // Overwrites the tag's second byte, which turns ED into EX.
  raw[1] = 'X';
  unknown_alg[1] = to_base64(raw);

  std::string tampered = package;
  // Changing only the final byte keeps the length the same, so only the signature check can catch
  // it.
  tampered.back() = '!';

  struct Case {
    std::string_view name;
    std::string data;
    std::string sig;
    std::string_view error;
  };
  // Content mismatches say verification failed, and format problems say invalid signature. Keeping
  // just the first two lines drops the trusted comment and the lines after it, and the result is
  // not read as a signature file at all.
  const Case cases[] = {
      {"tampered package", tampered, sig,
       "signature verification failed: the package does not match its signature"},
      {"edited trusted comment", package, join(edited_comment),
       "signature verification failed: the trusted comment does not match its signature"},
      {"unknown algorithm", package, join(unknown_alg),
       "invalid signature: unsupported signature algorithm"},
      {"not base64", package, "@@@", "invalid signature: not base64"},
      {"no trusted comment", package, to_base64(sig_lines(sig)[0] + "\n" + sig_lines(sig)[1] + "\n"),
       "invalid signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_signature(as_bytes(c.data), c.sig, *key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }

  // Another key's signature names both ids.
  auto stranger = decode_public_key(test::pubkey_base64("stranger"));
  ASSERT_TRUE(stranger);
  // Signed with the stranger pair but checked against the trusted key, the error names the
  // signer's id first and the trusted id second.
  auto r = verify_signature(as_bytes(package), test::sign(package, "stranger"), *key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signature verification failed: the signature was made with key " +
                           stranger->id_text() + ", not with the trusted key " + key->id_text());
}

}  // namespace
}  // namespace vx::update
