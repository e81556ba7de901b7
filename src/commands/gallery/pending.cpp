// Bodies not built yet answer a clear error instead of running.
#include "src/commands/gallery/commands.h"

namespace trevallion::commands {

namespace {
// Throws with the command's name taken from Args and ignores the app handle, so callers get an
// error answer instead of a result.
[[noreturn]] void pending(const Args& args) { throw CommandError("Command " + args.command() + " is not available in this build"); }
}  // namespace

// Each of the nine bodies ends in pending(), which never returns, so none of them needs a return
// statement.
std::string get_galleries(shell::AppHandle&, const Args& a) { pending(a); }
std::string get_gallery(shell::AppHandle&, const Args& a) { pending(a); }
std::string create_gallery(shell::AppHandle&, const Args& a) { pending(a); }
std::string update_gallery(shell::AppHandle&, const Args& a) { pending(a); }
std::string delete_gallery(shell::AppHandle&, const Args& a) { pending(a); }
std::string delete_picture(shell::AppHandle&, const Args& a) { pending(a); }
std::string set_gallery_thumbnail(shell::AppHandle&, const Args& a) { pending(a); }
std::string mark_gallery_synced(shell::AppHandle&, const Args& a) { pending(a); }
std::string mark_picture_synced(shell::AppHandle&, const Args& a) { pending(a); }

}  // namespace trevallion::commands
