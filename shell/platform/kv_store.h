#pragma once
// The key-value store service: one JSON object kept in memory and persisted
// whole to its file, in the indented form.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "json/json.h"
#include "shell/app_handle.h"

namespace shell {

class FileStore final : public KeyValueStore {
 public:
  // Reads `file` now. A missing file, or one that is not a JSON object,
  // gives an empty store.
  explicit FileStore(std::filesystem::path file,
                     std::chrono::milliseconds write_delay = std::chrono::milliseconds(100));
  // Writes a change still waiting for its scheduled write.
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  std::optional<json::Value> get(std::string_view key) override;
  // Replaces the value at once; the file follows `write_delay` later unless a
  // save comes first. Sets made while a write is scheduled join that write.
  void set(std::string key, json::Value value) override;
  // Writes the file now (creating its folder) and drops the scheduled write.
  void save() override;
  // Makes the scheduled write now, if one is waiting; a failure is dropped
  // like that of the scheduled write.
  void flush();

 private:
  void write_locked();  // caller holds mu_
  void timer_loop();

  const std::filesystem::path file_;
  const std::chrono::milliseconds write_delay_;
  std::mutex mu_;
  std::condition_variable wake_;
  json::Value values_ = json::Value::object();
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread timer_;
};

// The open store of `file` for the life of the process, opened on first use
// and shared by every later caller naming the same file: the same name in
// the same folder, whatever path leads to that folder.
std::shared_ptr<KeyValueStore> open_file_store(const std::filesystem::path& file);

// Makes every open store's scheduled write now: called once the window is
// gone, before the process ends.
void flush_open_stores();

}  // namespace shell
