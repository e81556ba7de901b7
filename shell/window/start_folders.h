#pragma once
// Where a file chooser starts: the folder last chosen for the same purpose
// during this run, else the user's pictures folder, else home. Kept in memory
// only. Main thread only.
#include <map>
#include <string>

#include "json/json.h"

namespace shell {

// The purpose of an open or save request, read from what the request carries:
// saving, or opening folders or files, one or many, with its title and filters.
std::string chooser_purpose(bool save, bool directory, bool multiple, const json::Value& options);

// The XDG pictures folder when it is a folder, else the home folder.
std::string pictures_or_home();

class StartFolders {
 public:
  // The folder a chooser for `purpose` starts in.
  std::string start(const std::string& purpose) const;
  // A choice for `purpose` was made in `folder`: the next chooser for it
  // starts there.
  void remember(const std::string& purpose, const std::string& folder);

 private:
  std::map<std::string, std::string> last_;
};

}  // namespace shell
