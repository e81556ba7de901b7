/*
 * Wraps another credential store and remembers its last answer, so that repeated reads skip the
 * Secret Service. lookup() answers from the remembered value while caching is enabled; otherwise
 * it asks the inner store outside the lock. It stores that answer only if no write, remove or
 * forget() bumped generation_ during the call. With follow_changes the session-bus subscription is
 * made lazily at the first lookup, and every change signal calls forget().
 */
#include "shell/platform/credential_cache.h"

#include <gio/gio.h>

namespace shell {

namespace {

// Every signal argument is ignored, since any signal counts as a change; `self` is the
// CachedCredentials registered as user data.
void on_change(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
  static_cast<CachedCredentials*>(self)->forget();
}

}  // namespace

CachedCredentials::CachedCredentials(std::unique_ptr<CredentialStore> inner, bool follow_changes)
    : inner_(std::move(inner)), follow_(follow_changes), enabled_(!follow_changes) {}

// Ids left at 0 come from failed subscriptions and are skipped.
CachedCredentials::~CachedCredentials() {
  if (!bus_) return;
  for (unsigned id : subscriptions_)
    if (id) g_dbus_connection_signal_unsubscribe(bus_, id);
  g_object_unref(bus_);
}

// Called with mu_ held. Every signal of the service's and collections'
// interfaces means a change (created, deleted, changed, locked, unlocked);
// the service's name changing owner means it started or stopped.
void CachedCredentials::subscribe() {
  subscribed_ = true;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  const auto flags = G_DBUS_SIGNAL_FLAGS_NONE;
  subscriptions_[0] = g_dbus_connection_signal_subscribe(bus_, nullptr, "org.freedesktop.Secret.Collection", nullptr,
                                                         nullptr, nullptr, flags, on_change, this, nullptr);
  subscriptions_[1] = g_dbus_connection_signal_subscribe(bus_, nullptr, "org.freedesktop.Secret.Service", nullptr,
                                                         nullptr, nullptr, flags, on_change, this, nullptr);
  subscriptions_[2] = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                         "NameOwnerChanged", "/org/freedesktop/DBus",
                                                         "org.freedesktop.secrets", flags, on_change, this, nullptr);
  // A single failed subscription leaves caching off, since a missed signal could otherwise leave a
  // stale value in use.
  enabled_ = subscriptions_[0] && subscriptions_[1] && subscriptions_[2];
}

// A failed lookup and a missing entry both come out as nullopt.
std::optional<std::string> CachedCredentials::read() { return lookup().value_or(std::nullopt); }

std::optional<std::optional<std::string>> CachedCredentials::lookup() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (follow_ && !subscribed_) subscribe();
    if (enabled_ && value_) return *value_;
    generation = generation_;
  }
  // A lookup that failed (the service locked or away) is not remembered.
  std::optional<std::optional<std::string>> found = inner_->lookup();
  std::lock_guard lock(mu_);
  if (found && enabled_ && generation == generation_) value_ = *found;
  return found;
}

void CachedCredentials::write(const std::string& secret) {
  // If inner_->write throws, the value stays forgotten.
  forget();
  inner_->write(secret);
  std::lock_guard lock(mu_);
  ++generation_;
  // It is set even while caching is disabled, but lookup() only returns it when enabled_.
  value_ = std::optional<std::string>(secret);
}

void CachedCredentials::remove() {
  forget();
  inner_->remove();
  std::lock_guard lock(mu_);
  ++generation_;
  value_ = std::optional<std::string>();
}

void CachedCredentials::forget() {
  std::lock_guard lock(mu_);
  ++generation_;
  value_.reset();
}

}  // namespace shell
