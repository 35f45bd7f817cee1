/*
 * Decodes minisign public keys and checks minisign signatures with libsodium. Both entry points
 * take the base64 of a whole file, split it with lines_of, base64-decode the payload line and
 * slice it into algorithm, key id and key or signature. verify_signature checks in a fixed order:
 * the key id, then the data, then the global signature over the signature and the trusted comment.
 * Each check returns early with its own step_error text. sodium_ready starts libsodium once for
 * both entry points.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.hpp"

namespace vx::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
// This prefix is also cut off before the global check, so only the text after it is signed.
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t sig_bytes = crypto_sign_BYTES;  // 64

// The function-local static makes sodium_init run once, even with concurrent first callers. A
// failed start is remembered, and every later call refuses.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}


// The lines of a key or signature file; a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view file) {
  std::vector<std::string_view> out;
  // The loop stops when the rest is empty, so a final line feed adds no empty line. For example,
  // "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line.
  while (!file.empty()) {
    const auto lf = file.find('\n');
    std::string_view line = file.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    file.remove_prefix(lf + 1);
  }
  return out;
}

// Lets libsodium read the bytes of a string_view in place.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string hex_id(std::span<const std::uint8_t, 8> id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken last to first, high nibble first. The stored bytes 01 02 .. 08 print as
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out.push_back(digits[*it >> 4]);
    out.push_back(digits[*it & 0xF]);
  }
  return out;
}

// Each error text starts with the step that failed, so both entry points share these forms.
Unexpected bad_key(std::string_view why) { return fail(step_error("invalid public key", why)); }
Unexpected bad_sig(std::string_view why) { return fail(step_error("invalid signature", why)); }
Unexpected mismatch(std::string_view why) {
  return fail(step_error("signature verification failed", why));
}

}  // namespace

std::string PublicKey::id_text() const { return hex_id(key_id); }

Result<PublicKey> decode_public_key(std::string_view file_base64) {
  if (!sodium_ready()) return bad_key("the crypto library could not start");
  const auto file = decode_base64(file_base64);
  if (!file) return bad_key("not base64");
  const auto lines = lines_of(*file);
  // Lines after the second are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
    return bad_key("not a minisign public key file");
  const auto raw = decode_base64(lines[1]);
  // 42 bytes: a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 2 + 8 + 32) return bad_key("the key line is malformed");
  // Keys accept only "Ed", while signatures may also be "ED".
  if (raw->substr(0, 2) != "Ed") return bad_key("unsupported key algorithm");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Null> verify_signature(std::span<const std::uint8_t> data, std::string_view sig_base64,
                              const PublicKey& key) {
  if (!sodium_ready()) return bad_sig("the crypto library could not start");
  const auto file = decode_base64(sig_base64);
  if (!file) return bad_sig("not base64");
  const auto lines = lines_of(*file);
  // The lines are the untrusted comment, the signature line, the trusted comment and the global
  // signature. Extra lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return bad_sig("not a minisign signature file");
  const auto raw = decode_base64(lines[1]);
  // 74 bytes: a 2-byte algorithm, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 2 + 8 + sig_bytes) return bad_sig("the signature line is malformed");
  const auto global = decode_base64(lines[3]);
  // The global signature is a bare 64 bytes, with no algorithm or id.
  if (!global || global->size() != sig_bytes) return bad_sig("the global signature is malformed");

  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // With "ED", the signature covers a BLAKE2b hash of the data instead of the data itself.
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return bad_sig("unsupported signature algorithm");

  std::array<std::uint8_t, 8> id{};
  std::copy_n(raw->begin() + 2, 8, id.begin());
  // This is checked before any cryptography, so a wrong key gives a message naming both ids rather
  // than a plain mismatch.
  if (id != key.key_id)
    return mismatch("the signature was made with key " + hex_id(id) + ", not with the trusted key " +
                    key.id_text());
  // Bytes 10 onward: exactly the 64-byte signature, by the size check above.
  const std::string_view signature = std::string_view(*raw).substr(10);

  int bad;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // An unkeyed hash with the 64-byte maximum output; the signer must hash the same way for the
    // check to pass.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(bytes(signature), digest.data(), digest.size(),
                                      key.key.data());
  } else {
    bad = crypto_sign_verify_detached(bytes(signature), data.data(), data.size(), key.key.data());
  }
  // A good package signature is not enough; the trusted comment must also verify below.
  if (bad != 0) return mismatch("the package does not match its signature");

  // The global signature covers the signature and the trusted comment after its prefix.
  std::string signed_comment(signature);
  // The signed bytes are the 64 signature bytes followed directly by the comment text, with no
  // line ending, because lines_of has already removed it.
  signed_comment.append(lines[2].substr(trusted_prefix.size()));
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                  key.key.data()) != 0)
    return mismatch("the trusted comment does not match its signature");
  return Null{};
}

}  // namespace vx::update
