/*
 * Reads, writes and removes one Secret Service entry through libsecret's synchronous calls,
 * serialised by mu_. Each call builds a schema with two string attributes from the entry and
 * matches the item by "service" and "account". lookup() keeps a failed call (outer nullopt) apart
 * from a missing entry (inner nullopt). remove() treats a missing service or session bus as
 * nothing to remove.
 */
#include "shell/platform/credentials.h"

#include <stdexcept>

#include <libsecret/secret.h>

namespace shell {

namespace {

// Takes ownership of `error`. The message never holds the secret itself.
[[noreturn]] void fail(GError* error, const char* fallback) {
  // The message is copied into the exception before `owned` frees the error.
  g_autoptr(GError) owned = error;
  throw std::runtime_error(owned && owned->message ? owned->message : fallback);
}

// The schema borrows entry.schema's buffer, so it is only valid while the entry lives. The zeroed
// attributes after the second one end the attribute list.
SecretSchema schema_of(const SecretEntry& entry) {
  SecretSchema out{};
  out.name = entry.schema.c_str();
  out.flags = SECRET_SCHEMA_NONE;
  out.attributes[0].name = "service";
  out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  out.attributes[1].name = "account";
  out.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return out;
}

}  // namespace

std::optional<std::string> SecretServiceCredentials::read() { return lookup().value_or(std::nullopt); }

std::optional<std::optional<std::string>> SecretServiceCredentials::lookup() {
  std::lock_guard lock(mu_);
  const SecretSchema s = schema_of(entry_);
  g_autoptr(GError) error = nullptr;
  gchar* secret = secret_password_lookup_sync(&s, nullptr, &error, "service", entry_.service.c_str(), "account",
                                              entry_.account.c_str(), nullptr);
  if (error) {
    // An error counts as failure even when a secret came back.
    if (secret) secret_password_free(secret);
    return std::nullopt;
  }
  // No error and no secret means that no entry matched.
  if (!secret) return std::optional<std::string>();
  std::string out(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(out));
}

void SecretServiceCredentials::write(const std::string& secret) {
  // The service takes C strings: a NUL would silently cut the key short.
  if (secret.find('\0') != std::string::npos) throw std::runtime_error("the account key contains a NUL character");
  std::lock_guard lock(mu_);
  const SecretSchema s = schema_of(entry_);
  GError* error = nullptr;
  gboolean ok =
      secret_password_store_sync(&s, SECRET_COLLECTION_DEFAULT, entry_.label.c_str(), secret.c_str(), nullptr, &error,
                                 "service", entry_.service.c_str(), "account", entry_.account.c_str(), nullptr);
  // A failure without a GError falls back to the fixed message.
  if (!ok || error) fail(error, "the Secret Service did not store the entry");
}

void SecretServiceCredentials::remove() {
  std::lock_guard lock(mu_);
  const SecretSchema s = schema_of(entry_);
  GError* error = nullptr;
  secret_password_clear_sync(&s, nullptr, &error, "service", entry_.service.c_str(), "account", entry_.account.c_str(),
                             nullptr);
  // No error covers both a removed item and no matching item.
  if (!error) return;
  // Where no Secret Service runs (none on the session bus, or no session bus
  // at all) there is no entry to remove.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    g_error_free(error);
    return;
  }
  // An I/O error is ignored only when the session bus itself cannot be reached; otherwise it is
  // thrown.
  if (error->domain == G_IO_ERROR) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_object_unref(bus);
    } else {
      g_error_free(error);
      return;
    }
  }
  // fail() takes ownership of `error` and frees it.
  fail(error, "the Secret Service did not remove the entry");
}

}  // namespace shell
