#pragma once
// The one rule for changing a stored gallery record: read, change, write,
// serialised per gallery folder. Cycles on different galleries run side by side.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/file_id.h"
#include "src/commands/gallery/records.h"

namespace trevallion::gallery {

// Holds the record lock of one gallery folder, known by its identity (every
// path to it, through links or not, shares one lock). Needed only by work
// that must not overlap a record cycle, such as removing the folder.
class RecordLock {
 public:
  explicit RecordLock(const std::filesystem::path& folder);
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  struct Slot;
  // The folder's identity; its lexical absolute path when it cannot be opened.
  using Key = std::variant<base::FileId, std::string>;

 private:
  Key key_;
  std::shared_ptr<Slot> slot_;
};

// Under the folder's lock: read_gallery_record, `change`, write_gallery_record.
// Returns the record as written. Errors are those of the two steps
// (commands::CommandError); an exception from `change` writes nothing.
Gallery update_gallery_record(const std::filesystem::path& folder, const std::function<void(Gallery&)>& change);

// As above, but `change` returns false to leave metadata.json untouched.
// Returns whether the record was written.
bool update_gallery_record_if(const std::filesystem::path& folder, const std::function<bool(Gallery&)>& change);

}  // namespace trevallion::gallery
