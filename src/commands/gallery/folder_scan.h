#pragma once
// Reading folders of the gallery tree entry by entry, in the platform's
// listing order, with the kind of each entry (links followed).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/folder_list.h"

namespace trevallion::gallery {

// Number of entries of the folder `name` relative to the folder `dirfd`
// ("." and ".." not counted; an entry that cannot be read ends the count).
// Returns -1 with `open_error` set when the folder cannot be opened.
long count_entries_at(int dirfd, const std::string& name, int& open_error);

class FolderScan {
 public:
  explicit FolderScan(const std::filesystem::path& folder);
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // errno of opening the folder; 0 when it is open.
  int open_error() const { return open_error_; }
  // Moves to the next entry ("." and ".." skipped). False at the end, or on
  // a failed read, which read_error() then holds.
  bool next();
  int read_error() const { return read_error_; }

  std::string_view name() const { return entry_.name; }
  // The entry's kind, links followed; a failed test answers false.
  bool is_directory() const;
  bool is_regular_file() const;
  std::filesystem::path path() const { return folder_ / entry_.name; }
  // The open folder, for *at() calls relative to it.
  int fd() const { return stream_.fd(); }

 private:
  int followed_type() const;  // DT_* of the entry after links, DT_UNKNOWN on failure

  std::filesystem::path folder_;
  base::FolderStream stream_;
  base::FolderEntry entry_;
  int open_error_ = 0;
  int read_error_ = 0;
};

}  // namespace trevallion::gallery
