// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret. An entry is one item of the default collection under the schema named after the
// application, with the attributes "service" and "user"; the secret is stored as "text/plain"
// bytes, so `secret-tool lookup service com.vexa.studio user KEY` finds it. There is no
// fallback: without a reachable service nothing is stored.
#include <libsecret/secret.h>

#include <memory>

#include "base/text.hpp"
#include "platform/credentials.hpp"

namespace vx::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.vexa.studio";
    v.flags = SECRET_SCHEMA_NONE;  // the schema's name is stored and matched
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

struct TableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Attributes = std::unique_ptr<GHashTable, TableFree>;
using Value = std::unique_ptr<SecretValue, ValueFree>;
using Error = std::unique_ptr<GError, ErrorFree>;

Attributes attributes(const CredentialEntry& entry) {
  return Attributes(secret_attributes_build(schema(), "service", entry.service().c_str(), "user",
                                            entry.user().c_str(), nullptr));
}

// Whether the failure means there is no store to talk to at all, as opposed to a store that
// refused the request.
bool unreachable(const GError& e) {
  if (e.domain == G_IO_ERROR) return e.code != G_IO_ERROR_CANCELLED;  // the bus itself
  if (e.domain == G_DBUS_ERROR) {
    switch (e.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
      default:
        return false;
    }
  }
  // No default collection (a keyring that was never created).
  return e.domain == SECRET_ERROR && e.code == SECRET_ERROR_NO_SUCH_OBJECT;
}

CredentialError store_error(GError* raw) {
  Error e(raw);
  const char* message = e->message ? e->message : "unknown error";
  return CredentialError{
      unreachable(*e) ? CredentialError::Kind::NoStorage : CredentialError::Kind::StoreFailure,
      message};
}

CredentialError no_entry() { return CredentialError{CredentialError::Kind::NoEntry, {}}; }

}  // namespace

CredentialResult<std::string> credential_get(const CredentialEntry& entry) {
  GError* error = nullptr;
  Value value(secret_password_lookupv_binary_sync(schema(), attributes(entry).get(), nullptr,
                                                  &error));
  if (error) return std::unexpected(store_error(error));
  if (!value) return std::unexpected(no_entry());
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!text::is_utf8(secret))
    return std::unexpected(CredentialError{CredentialError::Kind::NotText, {}});
  return secret;
}

CredentialResult<void> credential_set(const CredentialEntry& entry, std::string_view secret) {
  if (utf16_units(secret) * 2 > kSecretUtf16Limit)
    return std::unexpected(CredentialError{CredentialError::Kind::TooLong,
                                           "password encoded as UTF-16", kSecretUtf16Limit});
  // The binary form keeps the secret's exact bytes (a NUL included) and its content type.
  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  const std::string label = entry.target();
  if (!secret_password_storev_binary_sync(schema(), attributes(entry).get(),
                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          nullptr, &error))
    return std::unexpected(error ? store_error(error)
                                 : CredentialError{CredentialError::Kind::StoreFailure,
                                                   "the secret was not stored"});
  return {};
}

CredentialResult<void> credential_delete(const CredentialEntry& entry) {
  GError* error = nullptr;
  const bool removed =
      secret_password_clearv_sync(schema(), attributes(entry).get(), nullptr, &error);
  if (error) return std::unexpected(store_error(error));
  if (!removed) return std::unexpected(no_entry());
  return {};
}

}  // namespace vx::platform
