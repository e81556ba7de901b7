#include "config/account_key.h"

namespace trevallion::config {

// Existing keyrings hold the key under exactly these names.
shell::SecretEntry account_key_entry() {
  return {"com.ketterby.trevallion.AccountKey", "com.ketterby.trevallion", "account-key", "Trevallion account key"};
}

}  // namespace trevallion::config
