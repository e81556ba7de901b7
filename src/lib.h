#pragma once
#include <memory>

#include "shell/app_handle.h"
#include "shell/command_call.h"
#include "src/commands/args.h"

namespace trevallion {

// Starts the window shell with the command line and runs the event loop;
// does not return: the process ends when the last window has closed.
[[noreturn]] void run(int argc, char** argv);

// Takes a call whose name is one of the program's commands and answers it on
// a worker thread; returns false (call untouched) for any other name.
// Never blocks. `app` stays alive for as long as the task needs it.
bool dispatch_command(const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall& call);

// The hand-over behind dispatch_command: a task on the worker pool decodes and
// runs `body` and answers `call` exactly once (a failure as a JSON string).
void spawn_command(commands::Body body, const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall call);

}  // namespace trevallion
