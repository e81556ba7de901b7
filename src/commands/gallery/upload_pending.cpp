// Body not built yet: answers a clear error instead of running.
#include "src/commands/gallery/commands.h"

namespace trevallion::commands {

std::string upload_pictures(shell::AppHandle&, const Args& a) {
  throw CommandError("Command " + a.command() + " is not available in this build");
}

}  // namespace trevallion::commands
