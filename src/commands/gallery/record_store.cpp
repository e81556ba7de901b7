#include "src/commands/gallery/record_store.h"

#include <fcntl.h>

#include <map>
#include <mutex>

#include "base/unique_fd.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;

struct RecordLock::Slot {
  std::mutex mu;
};

namespace {

// Slots live while someone holds or waits for them.
std::mutex table_mu;
std::map<RecordLock::Key, std::shared_ptr<RecordLock::Slot>> table;

// The folder itself, whatever path led to it; a folder that cannot be opened
// by its path, whose record cycle then fails as it reads.
RecordLock::Key lock_key(const fs::path& folder) {
  const base::UniqueFd fd = base::open_folder(AT_FDCWD, folder.c_str());
  if (fd) {
    if (const auto id = base::file_id_of(fd.get())) return *id;
  }
  std::error_code ec;
  return fs::absolute(folder, ec).lexically_normal().string();
}

}  // namespace

RecordLock::RecordLock(const fs::path& folder) : key_(lock_key(folder)) {
  {
    std::lock_guard guard(table_mu);
    auto& slot = table[key_];
    if (!slot) slot = std::make_shared<Slot>();
    slot_ = slot;
  }
  slot_->mu.lock();
}

RecordLock::~RecordLock() {
  std::lock_guard guard(table_mu);
  slot_->mu.unlock();
  if (slot_.use_count() == 2) table.erase(key_);
}

bool update_gallery_record_if(const fs::path& folder, const std::function<bool(Gallery&)>& change) {
  RecordLock lock(folder);
  Gallery g = read_gallery_record(folder);
  if (!change(g)) return false;
  write_gallery_record(folder, g);
  return true;
}

Gallery update_gallery_record(const fs::path& folder, const std::function<void(Gallery&)>& change) {
  RecordLock lock(folder);
  Gallery g = read_gallery_record(folder);
  change(g);
  write_gallery_record(folder, g);
  return g;
}

}  // namespace trevallion::gallery
