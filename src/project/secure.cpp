/*
 * Keeps the page's secrets in the system credential store: each command builds an entry for the
 * key under the application identifier, then reads, writes or deletes it, and any store error
 * becomes failure text through store_fail.
 */
#include "project/secure.hpp"

#include "platform/credentials.hpp"
#include "platform/paths.hpp"

namespace vx::project {

namespace pf = vx::platform;

namespace {

Unexpected store_fail(const pf::CredentialError& e) { return fail(pf::credential_error_text(e)); }

// The page's key exactly as sent, under the application's own service name.
pf::CredentialResult<pf::CredentialEntry> secure_entry(std::string_view key) {
  return pf::credential_entry(pf::kAppIdentifier, key);
}

}  // namespace

Result<std::optional<std::string>> secure_get(std::string key) {
  auto entry = secure_entry(key);
  if (!entry) return store_fail(entry.error());
  auto secret = pf::credential_get(*entry);
  if (secret) return std::optional<std::string>(std::move(*secret));
  // A key with no stored entry is an empty answer, not an error.
  if (secret.error().no_entry()) return std::optional<std::string>();
  return store_fail(secret.error());
}

Result<Null> secure_set(std::string key, std::string value) {
  auto entry = secure_entry(key);
  if (!entry) return store_fail(entry.error());
  if (auto r = pf::credential_set(*entry, value); !r) return store_fail(r.error());
  return Null{};
}

Result<Null> secure_delete(std::string key) {
  auto entry = secure_entry(key);
  if (!entry) return store_fail(entry.error());
  // Deleting a key that has no entry succeeds, so a repeated delete gives the same answer.
  if (auto r = pf::credential_delete(*entry); !r && !r.error().no_entry())
    return store_fail(r.error());
  return Null{};
}

}  // namespace vx::project
