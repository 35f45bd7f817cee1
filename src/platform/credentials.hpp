#pragma once
// The operating system's credential store: one secret text per address (service, user). The
// address and the limits are checked here, before any store is called; the backend (linux/:
// the Secret Service) keeps the secret and never writes it anywhere else.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vx::platform {

struct CredentialError {
  enum class Kind : std::uint8_t {
    NoStorage,     // no session to work in: no bus, no reachable service, no collection
    StoreFailure,  // any other refusal of the store (locked, prompt dismissed, ...)
    NoEntry,       // nothing is stored under the address
    NotText,       // what is stored is not UTF-8 text
    TooLong,       // an attribute over the store's limit
  };
  Kind kind;
  std::string detail;     // the store's message; the attribute's name for TooLong
  std::size_t limit = 0;  // TooLong: the limit

  bool no_entry() const { return kind == Kind::NoEntry; }
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// Limits of the stored form, the same on every platform so that a secret stored on one can be
// stored on another: the user name in UTF-8 bytes, the target name "{user}.{service}" in bytes,
// the secret in bytes of its UTF-16 form.
inline constexpr std::size_t kUserLimit = 513;
inline constexpr std::size_t kTargetLimit = 32767;
inline constexpr std::size_t kSecretUtf16Limit = 2560;

// A checked address; holds no store resources, so dropping it releases everything.
class CredentialEntry {
 public:
  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  // "{user}.{service}": the entry's name in the store ("token.com.vexa.studio").
  std::string target() const { return user_ + "." + service_; }

 private:
  friend CredentialResult<CredentialEntry> credential_entry(std::string_view service,
                                                            std::string_view user);
  CredentialEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}
  std::string service_, user_;
};

// Errors: TooLong ('user', 'target'); StoreFailure "key contains NUL" (no store takes one).
CredentialResult<CredentialEntry> credential_entry(std::string_view service, std::string_view user);
// The secret, or NoEntry.
CredentialResult<std::string> credential_get(const CredentialEntry& entry);
// Creates or replaces the secret. Errors: TooLong ('password encoded as UTF-16') before the
// store is called, so an earlier secret stays as it was.
CredentialResult<void> credential_set(const CredentialEntry& entry, std::string_view secret);
// Removes the secret, or NoEntry when there was none.
CredentialResult<void> credential_delete(const CredentialEntry& entry);

// The text the page sees:
//   "Couldn't access platform secure storage: {}", "Platform secure storage failure: {}",
//   "No matching entry found in secure storage", "Data is not UTF-8 encoded",
//   "Attribute '{}' is longer than platform limit of {} chars".
std::string credential_error_text(const CredentialError& e);

// UTF-16 code units of UTF-8 text: two for a character beyond the Basic Multilingual Plane.
std::size_t utf16_units(std::string_view utf8);

}  // namespace vx::platform
