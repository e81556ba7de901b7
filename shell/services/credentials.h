#pragma once
// The account key's entry in the desktop's Secret Service, through libsecret.
#include <mutex>
#include <optional>
#include <string>

#include "shell/services.h"

namespace trevallion::shell {

// The entry is found by these fixed attributes; they must not change between
// versions, or a stored key would be lost.
inline constexpr const char* kCredentialSchema = "com.ketterby.trevallion.AccountKey";
inline constexpr const char* kCredentialService = "com.ketterby.trevallion";
inline constexpr const char* kCredentialAccount = "account-key";

class SecretServiceCredentials final : public CredentialStore {
 public:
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
  std::mutex mu_;
};

}  // namespace trevallion::shell
