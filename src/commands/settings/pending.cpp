// Bodies not built yet answer a clear error instead of running.
#include "src/commands/settings/commands.h"

namespace trevallion::commands {

namespace {
[[noreturn]] void pending(const Args& args) { throw CommandError("Command " + args.command() + " is not available in this build"); }
}  // namespace

std::string get_settings(shell::AppHandle&, const Args& a) { pending(a); }
std::string save_settings(shell::AppHandle&, const Args& a) { pending(a); }
std::string select_folder(shell::AppHandle&, const Args& a) { pending(a); }

}  // namespace trevallion::commands
