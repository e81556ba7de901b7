#pragma once
// One entry in the desktop's Secret Service, through libsecret.
#include <mutex>
#include <optional>
#include <string>

#include "shell/app_handle.h"

namespace shell {

// The entry is found by its schema and two attributes ("service" and
// "account"); these must not change between versions, or a stored entry is lost.
struct SecretEntry {
  std::string schema;
  std::string service;
  std::string account;
  std::string label;  // shown by the desktop's keyring tools
};

class SecretServiceCredentials final : public CredentialStore {
 public:
  explicit SecretServiceCredentials(SecretEntry entry) : entry_(std::move(entry)) {}

  // nullopt when there is no entry or the Secret Service cannot be reached.
  std::optional<std::string> read() override;
  std::optional<std::optional<std::string>> lookup() override;
  // Creates or replaces the entry in the default collection; the empty text is
  // stored as such. Throws std::runtime_error with the service's message.
  void write(const std::string& secret) override;
  // Removes the entry; no entry is not an error, nor is a desktop without a
  // Secret Service, which can hold none. Throws std::runtime_error otherwise.
  void remove() override;

 private:
  const SecretEntry entry_;
  std::mutex mu_;
};

}  // namespace shell
