#pragma once
// minisign signatures, checked with libsodium. A key or signature arrives as the base64 text of
// its whole file: an untrusted comment line, then base64 of the algorithm, the key id and the
// key or signature; a signature file adds a trusted comment and a global signature over the
// signature and that comment, so the comment cannot be edited either.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The id as minisign prints it: 16 upper-case hex digits, the stored bytes in reverse.
  std::string id_text() const;
};

// Errors: "invalid public key: {reason}".
Result<PublicKey> decode_public_key(std::string_view file_base64);

// Checks `data` against a signature file (in base64) made with `key`; prehashed ("ED") and
// legacy ("Ed") signatures are accepted. Errors: "invalid signature: {reason}", or
// "signature verification failed: {reason}".
Result<Null> verify_signature(std::span<const std::uint8_t> data, std::string_view sig_base64,
                              const PublicKey& key);

}  // namespace vx::update
