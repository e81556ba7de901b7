/*
 * Keeps one JSON object in memory, read from its file when the store is made, and writes the whole
 * object back through a temporary file and a rename. A set changes memory at once and schedules a
 * write `write_delay_` later. A background thread started by the constructor waits on `wake_` for
 * that time and makes the write under `mu_`. save writes at once and drops the schedule, and the
 * destructor stops the thread before writing any change still waiting. open_file_store hands every
 * caller naming the same path one shared store.
 */
#include "shell/services/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace trevallion::shell {

namespace {

// A missing file, a read error or text that is not a JSON object all give an empty object, so a
// damaged file starts the store empty.
json::Value read_store_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json::Value::object();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return json::Value::object();
  try {
    return json::parse_object(text.str());
  } catch (const std::exception&) {
    return json::Value::object();
  }
}

std::string os_error(const std::string& what, const std::filesystem::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

// The new content goes to a hidden file in the target's folder and is then renamed over the
// target, so readers see either the old file or the whole new one. For "cfg/a.json" the temporary
// name is "cfg/.a.json.XXXXXX", with the X's filled in by mkstemp.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create folder " + folder.string() + ": " + ec.message());

  std::string temp = folder.string();
  temp.append("/.").append(file.filename().string()).append(".XXXXXX");
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(os_error("cannot create a temporary file in", folder, errno));
  // Each failure after mkstemp closes the descriptor and removes the temporary file, so none is
  // left behind.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(os_error(what, temp, err));
  };
  // write may store fewer bytes than asked, or be interrupted, so the loop resumes at `done` until
  // every byte is written.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename makes the name point only at content already on disk.
  if (::fsync(fd) != 0) fail("cannot flush", errno);
  // After a failed close the descriptor is not closed again, so this path removes the file without
  // going through `fail`.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(os_error("cannot write", temp, err));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(os_error("cannot replace", file, err));
  }
}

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
  // The timer thread has been joined, so nothing else writes the file here.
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

// Only the first set after a write schedules one and wakes the thread. Later sets change memory
// and leave the deadline as it is.
void FileStore::set(std::string key, json::Value value) {
  {
    std::lock_guard lock(mu_);
    values_[std::move(key)] = std::move(value);
    if (due_) return;
    due_ = std::chrono::steady_clock::now() + write_delay_;
  }
  wake_.notify_all();
}

// Clearing `due_` first stops the timer thread from writing the same content again. A failure
// reaches the caller.
void FileStore::save() {
  std::lock_guard lock(mu_);
  due_.reset();
  write_locked();
}

void FileStore::write_locked() { write_file_atomically(file_, json::to_pretty(values_)); }

void FileStore::timer_loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock, [this] { return stopping_ || due_.has_value(); });
      continue;
    }
    const auto when = *due_;
    // This returns true when the store is stopping or `due_` changed, for example when a save at
    // 50 ms cleared a write due at 100 ms. The loop then looks again, and only a timeout falls
    // through to the write.
    if (wake_.wait_until(lock, when, [&] { return stopping_ || due_ != when; })) continue;
    due_.reset();
    try {
      write_locked();
    } catch (const std::exception&) {
      // A scheduled write has no caller to answer; the next save reports.
    }
  }
}

// Paths are compared after lexical normalisation only, so "x/../a.json" and "a.json" share a
// store, but two paths reaching one file through a link give two stores.
std::shared_ptr<KeyValueStore> open_file_store(const std::filesystem::path& file) {
  static std::mutex mu;
  // Never destroyed: open stores live until the process ends.
  static auto* stores = new std::map<std::filesystem::path, std::shared_ptr<KeyValueStore>>();
  const std::filesystem::path key = std::filesystem::absolute(file).lexically_normal();
  std::lock_guard lock(mu);
  auto& store = (*stores)[key];
  if (!store) store = std::make_shared<FileStore>(key);
  return store;
}

}  // namespace trevallion::shell
