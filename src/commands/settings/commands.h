/*
 * Declares the three settings commands, each taking the app handle and arguments and answering
 * text.
 */
#pragma once
#include "src/commands/args.h"

namespace trevallion::commands {

std::string get_settings(shell::AppHandle& app, const Args& args);
std::string save_settings(shell::AppHandle& app, const Args& args);
std::string select_folder(shell::AppHandle& app, const Args& args);

}  // namespace trevallion::commands
