// The remembered account key: answered without the store once known, dropped
// on every change, and never refilled by a read that a change overtook.
#include "shell/platform/credential_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <glib.h>

#include "config/account_key.h"
#include "shell/platform/credentials.h"

namespace trevallion {
namespace {

// A fake store that counts every lookup and can fail reads or writes, or run a change mid-read.
struct CountingStore final : shell::CredentialStore {
  std::optional<std::string> value;
  int reads = 0;
  bool fail_writes = false;
  bool unreadable = false;
  std::function<void()> during_read;  // runs inside read(), before it answers
  // Folds a failed lookup into "no value". lookup() keeps the two apart: an outer nullopt is a
  // failure, an inner nullopt is no entry.
  std::optional<std::string> read() override { return lookup().value_or(std::nullopt); }
  std::optional<std::optional<std::string>> lookup() override {
    ++reads;
    // The value is copied before `during_read` runs, so the answer is what the store held when the
    // read began.
    std::optional<std::string> out = value;
    if (during_read) during_read();
    if (unreadable) return std::nullopt;
    return out;
  }
  void write(const std::string& secret) override {
    // Throws before assigning, so a refused write leaves the store's old value.
    if (fail_writes) throw std::runtime_error("refused");
    value = secret;
  }
  void remove() override { value.reset(); }
};

struct Cache {
  // A raw pointer is kept to inspect the store after the cache takes ownership. It stays valid as
  // long as `cache` lives.
  CountingStore* inner = new CountingStore;
  shell::CachedCredentials cache{std::unique_ptr<shell::CredentialStore>(inner), false};
};

TEST(CachedCredentials, RemembersReadsAndWritesUntilForgotten) {
  Cache c;
  c.inner->value = "k1";
  EXPECT_EQ(c.cache.read(), "k1");
  EXPECT_EQ(c.cache.read(), "k1");
  // The second read was answered from memory.
  EXPECT_EQ(c.inner->reads, 1);

  c.inner->value = "changed elsewhere";
  // forget() drops the remembered value, so the next read asks the store.
  c.cache.forget();
  EXPECT_EQ(c.cache.read(), "changed elsewhere");
  EXPECT_EQ(c.inner->reads, 2);

  c.cache.write("k2");
  EXPECT_EQ(c.inner->value, "k2");
  EXPECT_EQ(c.cache.read(), "k2");
  c.cache.remove();
  EXPECT_EQ(c.inner->value, std::nullopt);
  EXPECT_EQ(c.cache.read(), std::nullopt);
  EXPECT_EQ(c.inner->reads, 2) << "written and removed values are known without asking";
}

TEST(CachedCredentials, FailedLookupIsAskedAgain) {
  Cache c;
  c.inner->value = "k1";
  c.inner->unreadable = true;
  EXPECT_EQ(c.cache.read(), std::nullopt);
  EXPECT_EQ(c.cache.lookup(), std::nullopt) << "a failure stays a failure, not \"no entry\"";
  c.inner->unreadable = false;
  EXPECT_EQ(c.cache.read(), "k1") << "the service became readable without any change signal";
  // All three calls reached the store, because failures are never remembered.
  EXPECT_EQ(c.inner->reads, 3);
}

TEST(CachedCredentials, FailedWriteLeavesNothingRemembered) {
  Cache c;
  c.inner->value = "old";
  EXPECT_EQ(c.cache.read(), "old");
  c.inner->fail_writes = true;
  EXPECT_THROW(c.cache.write("new"), std::runtime_error);
  // A failed write drops the remembered value, so this read goes back to the store, which still
  // holds "old".
  EXPECT_EQ(c.cache.read(), "old");
  EXPECT_EQ(c.inner->reads, 2);
}

TEST(CachedCredentials, ReadOvertakenByAChangeIsNotRemembered) {
  Cache c;
  c.inner->value = "stale";
  c.inner->during_read = [&] {
    // Cleared first, so only the first read triggers the change.
    c.inner->during_read = nullptr;
    c.inner->value = "fresh";
    c.cache.forget();  // the change signal arrives while the read is under way
  };
  // The overtaken read still answers what it read. The second read asks the store again rather
  // than reusing it.
  EXPECT_EQ(c.cache.read(), "stale");
  EXPECT_EQ(c.cache.read(), "fresh");
  EXPECT_EQ(c.inner->reads, 2);
}

// Against the private keyring of scripts/test-keyring: a change made by another
// client reaches the cache through the service's signals.
TEST(SecretServiceCache, ChangeByAnotherClientIsSeen) {
  const char* enabled = std::getenv("TREVALLION_KEYRING_TESTS");
  // The test is skipped unless the variable is exactly "1" and a session bus is present.
  if (!enabled || std::string(enabled) != "1" || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs the private keyring of scripts/test-keyring";
  shell::SecretServiceCredentials other{config::account_key_entry()};
  other.write("before");
  shell::CachedCredentials cache(std::make_unique<shell::SecretServiceCredentials>(config::account_key_entry()), true);
  EXPECT_EQ(cache.read(), "before");
  other.write("after");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // a hung service only
  std::optional<std::string> seen;
  // Iterating the default GLib main context lets the service's change signals reach the cache and
  // make it forget.
  while ((seen = cache.read()) != "after" && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen, "after");
  other.remove();
  while ((seen = cache.read()) && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen, std::nullopt);
}

}  // namespace
}  // namespace trevallion
