#pragma once
#include "shell/platform/credentials.h"

namespace trevallion::config {

// The Secret Service entry that holds the account key.
shell::SecretEntry account_key_entry();

}  // namespace trevallion::config
