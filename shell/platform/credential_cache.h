#pragma once
// A credential store that remembers the last value it read or wrote, so that
// get_settings does not ask the Secret Service (two D-Bus round trips, about a
// millisecond) on every call. The value is forgotten whenever the Secret Service
// reports that an item or a collection changed, was created, deleted, locked or
// unlocked, or that the service itself came or went: the next read asks again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app_handle.h"

typedef struct _GDBusConnection GDBusConnection;

namespace shell {

class CachedCredentials final : public CredentialStore {
 public:
  // `follow_changes`: at the first read, subscribe to the Secret Service's
  // change signals on the session bus (delivered by the default main loop, so
  // one must run); when the bus cannot be reached nothing is remembered and
  // every call goes to `inner`. Without it the caller calls forget() whenever
  // the entry may have changed.
  CachedCredentials(std::unique_ptr<CredentialStore> inner, bool follow_changes);
  ~CachedCredentials() override;
  CachedCredentials(const CachedCredentials&) = delete;
  CachedCredentials& operator=(const CachedCredentials&) = delete;

  std::optional<std::string> read() override;
  std::optional<std::optional<std::string>> lookup() override;
  void write(const std::string& secret) override;
  void remove() override;

  // Drops the remembered value; a read that is under way does not store its result.
  void forget();

 private:
  void subscribe();

  std::unique_ptr<CredentialStore> inner_;
  std::mutex mu_;
  bool follow_;
  bool subscribed_ = false;  // tried; enabled_ tells whether it worked
  bool enabled_;
  std::optional<std::optional<std::string>> value_;  // outer: known; inner: no entry
  std::uint64_t generation_ = 0;
  GDBusConnection* bus_ = nullptr;
  unsigned subscriptions_[3] = {0, 0, 0};
};

}  // namespace shell
