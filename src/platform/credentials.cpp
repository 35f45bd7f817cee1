// The store-independent half of the credential store: addresses, limits, error texts. The
// secret itself only ever passes through the backend.
#include "platform/credentials.hpp"

namespace vx::platform {

namespace {

CredentialError too_long(std::string_view attribute, std::size_t limit) {
  return CredentialError{CredentialError::Kind::TooLong, std::string(attribute), limit};
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

CredentialResult<CredentialEntry> credential_entry(std::string_view service,
                                                   std::string_view user) {
  if (user.size() > kUserLimit) return std::unexpected(too_long("user", kUserLimit));
  CredentialEntry entry{std::string(service), std::string(user)};
  if (entry.target().size() > kTargetLimit)
    return std::unexpected(too_long("target", kTargetLimit));
  // Every store takes the address as C strings: a NUL would silently cut the key short and
  // address someone else's entry.
  if (user.find('\0') != std::string_view::npos)
    return std::unexpected(
        CredentialError{CredentialError::Kind::StoreFailure, "key contains NUL"});
  return entry;
}

std::string credential_error_text(const CredentialError& e) {
  using enum CredentialError::Kind;
  switch (e.kind) {
    case NoStorage:
      return "Couldn't access platform secure storage: " + e.detail;
    case StoreFailure:
      return "Platform secure storage failure: " + e.detail;
    case NoEntry:
      return "No matching entry found in secure storage";
    case NotText:
      return "Data is not UTF-8 encoded";
    case TooLong:
      return "Attribute '" + e.detail + "' is longer than platform limit of " +
             std::to_string(e.limit) + " chars";
  }
  return "Platform secure storage failure: " + e.detail;
}

}  // namespace vx::platform
