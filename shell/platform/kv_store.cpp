#include "shell/platform/kv_store.h"

#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_id.h"
#include "base/read_file.h"

namespace shell {

namespace {

json::Value read_store_file(const std::filesystem::path& file) {
  const std::optional<std::string> text = base::read_whole_file_if_any(file);
  if (!text) return json::Value::object();
  try {
    return json::parse_object(*text);
  } catch (const std::exception&) {
    return json::Value::object();
  }
}

}  // namespace

FileStore::FileStore(std::filesystem::path file, std::chrono::milliseconds write_delay)
    : file_(std::move(file)), write_delay_(write_delay), values_(read_store_file(file_)) {
  timer_ = std::thread([this] { timer_loop(); });
}

FileStore::~FileStore() {
  bool pending;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    pending = due_.has_value();
  }
  wake_.notify_all();
  timer_.join();
  if (pending) {
    try {
      write_locked();
    } catch (const std::exception&) {
      // Nobody is left to tell; the file keeps its former content.
    }
  }
}

std::optional<json::Value> FileStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void FileStore::set(std::string key, json::Value value) {
  {
    std::lock_guard lock(mu_);
    values_[std::move(key)] = std::move(value);
    if (due_) return;
    due_ = std::chrono::steady_clock::now() + write_delay_;
  }
  wake_.notify_all();
}

void FileStore::save() {
  std::lock_guard lock(mu_);
  due_.reset();
  write_locked();
}

void FileStore::flush() {
  std::lock_guard lock(mu_);
  if (!due_) return;
  due_.reset();
  try {
    write_locked();
  } catch (const std::exception&) {
    // As for the scheduled write: nobody is left to answer.
  }
}

void FileStore::write_locked() {
  std::error_code ec;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create folder " + file_.parent_path().string() + ": " + ec.message());
  try {
    base::replace_file(file_, json::to_pretty(values_), 0600);  // only the user reads the settings
  } catch (const std::system_error& e) {
    throw std::runtime_error(file_.string() + ": " + e.what());
  }
}

void FileStore::timer_loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock, [this] { return stopping_ || due_.has_value(); });
      continue;
    }
    const auto when = *due_;
    if (wake_.wait_until(lock, when, [&] { return stopping_ || due_ != when; })) continue;
    due_.reset();
    try {
      write_locked();
    } catch (const std::exception&) {
      // A scheduled write has no caller to answer; the next save reports.
    }
  }
}

namespace {

// An open store, known by its name in its folder: a save replaces that name,
// so the name, not the file it held when opened, is the store. Two paths to
// one folder (through a link) give one store; the folders are compared as
// they are at the lookup, so a folder made since counts, and one removed
// since (whose identity a new one may reuse) does not.
struct OpenStore {
  std::filesystem::path path;  // absolute, lexical
  std::shared_ptr<FileStore> store;

  bool is(const std::filesystem::path& other, const std::optional<base::FileId>& other_folder) const {
    if (path == other) return true;
    return other_folder && path.filename() == other.filename() &&
           base::file_id_of(path.parent_path().c_str()) == other_folder;
  }
};

struct OpenStores {
  std::mutex mu;
  std::vector<OpenStore> stores;
};

// Never destroyed: open stores live until the process ends.
OpenStores& open_stores() {
  static auto* open = new OpenStores();
  return *open;
}

}  // namespace

std::shared_ptr<KeyValueStore> open_file_store(const std::filesystem::path& file) {
  const std::filesystem::path path = std::filesystem::absolute(file).lexically_normal();
  const std::optional<base::FileId> folder = base::file_id_of(path.parent_path().c_str());
  OpenStores& open = open_stores();
  std::lock_guard lock(open.mu);
  for (const OpenStore& s : open.stores)
    if (s.is(path, folder)) return s.store;
  open.stores.push_back({path, std::make_shared<FileStore>(path)});
  return open.stores.back().store;
}

void flush_open_stores() {
  OpenStores& open = open_stores();
  std::lock_guard lock(open.mu);
  for (OpenStore& s : open.stores) s.store->flush();
}

}  // namespace shell
