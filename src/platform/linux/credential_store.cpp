// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret. An entry is one item of the default collection under the schema named after the
// application, with the attributes "service" and "user"; the secret is stored as "text/plain"
// bytes, so `secret-tool lookup service com.vexa.studio user KEY` finds it. There is no
// fallback: without a reachable service nothing is stored.
//
// A locked keyring is unlocked through the service's own prompt before an entry is read,
// replaced or deleted. A prompt that is dismissed, or that cannot be shown, leaves the items
// locked; that is a failure, never "no entry": only an address that matches no item at all is
// missing.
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
struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Attributes = std::unique_ptr<GHashTable, TableFree>;
using Value = std::unique_ptr<SecretValue, ValueFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectFree>;
using Collection = std::unique_ptr<SecretCollection, ObjectFree>;
using Objects = std::unique_ptr<GList, ListFree>;  // of D-Bus proxies, each holding a reference

Attributes attributes(const CredentialEntry& entry) {
  return Attributes(secret_attributes_build(schema(), "service", entry.service().c_str(), "user",
                                            entry.user().c_str(), nullptr));
}

// Whether the failure means there is no store to talk to at all, as opposed to a store that
// refused the request.
bool unreachable(const GError& e) {
  // No bus address and no way to start one (GLib's autolaunch of dbus-launch).
  if (e.domain == G_SPAWN_ERROR || e.domain == G_SPAWN_EXIT_ERROR) return true;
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

CredentialError failure(const char* cause) {
  return CredentialError{CredentialError::Kind::StoreFailure, cause};
}

CredentialResult<Service> connect() {
  GError* error = nullptr;
  Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (error) return std::unexpected(store_error(error));
  if (!service) return std::unexpected(failure("the Secret Service did not answer"));
  return service;
}

// Zero when both proxies stand for the same object of the service.
int same_object(gconstpointer a, gconstpointer b) {
  return g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(const_cast<gpointer>(a))),
                   g_dbus_proxy_get_object_path(G_DBUS_PROXY(const_cast<gpointer>(b))));
}

// Unlocks `objects` through the service's prompt; the ones that are still locked afterwards.
CredentialResult<std::size_t> unlock(SecretService* service, GList* objects) {
  GError* error = nullptr;
  GList* raw = nullptr;
  secret_service_unlock_sync(service, objects, nullptr, &raw, &error);
  Objects unlocked(raw);
  if (error) return std::unexpected(store_error(error));
  std::size_t still_locked = 0;
  for (GList* o = objects; o; o = o->next)
    if (!g_list_find_custom(unlocked.get(), o->data, same_object)) ++still_locked;
  return still_locked;
}

// Every item under the address, each of them unlocked; NoEntry when none matches.
CredentialResult<Objects> unlocked_items(SecretService* service, const CredentialEntry& entry) {
  GError* error = nullptr;
  // Locked items are listed too, so that a locked keyring is not taken for a missing entry.
  Objects items(secret_service_search_sync(service, schema(), attributes(entry).get(),
                                           SECRET_SEARCH_ALL, nullptr, &error));
  if (error) return std::unexpected(store_error(error));
  if (!items) return std::unexpected(no_entry());
  GList* locked = nullptr;  // borrows the references of `items`
  for (GList* i = items.get(); i; i = i->next)
    if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = g_list_prepend(locked, i->data);
  if (!locked) return items;
  auto still_locked = unlock(service, locked);
  g_list_free(locked);
  if (!still_locked) return std::unexpected(still_locked.error());
  if (*still_locked > 0) return std::unexpected(failure("the keyring stayed locked"));
  return items;
}

}  // namespace

CredentialResult<std::string> credential_get(const CredentialEntry& entry) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = unlocked_items(service->get(), entry);
  if (!items) return std::unexpected(items.error());
  SecretItem* item = SECRET_ITEM(items->get()->data);
  GError* error = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &error))
    return std::unexpected(error ? store_error(error) : failure("the secret could not be read"));
  Value value(secret_item_get_secret(item));
  if (!value) return std::unexpected(failure("the secret could not be read"));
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
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  GError* error = nullptr;
  // A collection that stays locked is left to the store below, which refuses it.
  Collection collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) return std::unexpected(store_error(error));
  if (collection && secret_collection_get_locked(collection.get())) {
    GList one{collection.get(), nullptr, nullptr};
    if (auto r = unlock(service->get(), &one); !r) return std::unexpected(r.error());
  }
  // The binary form keeps the secret's exact bytes (a NUL included) and its content type.
  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = entry.target();
  if (!secret_service_store_sync(service->get(), schema(), attributes(entry).get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                 &error))
    return std::unexpected(error ? store_error(error) : failure("the secret was not stored"));
  return {};
}

CredentialResult<void> credential_delete(const CredentialEntry& entry) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  // Nothing is deleted unless every item under the address could be unlocked.
  auto items = unlocked_items(service->get(), entry);
  if (!items) return std::unexpected(items.error());
  for (GList* i = items->get(); i; i = i->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &error))
      return std::unexpected(error ? store_error(error) : failure("the secret was not deleted"));
  }
  return {};
}

}  // namespace vx::platform
