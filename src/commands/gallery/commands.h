/*
 * Declares the gallery command bodies. Each takes the app handle and the decoded Args and answers
 * compact JSON text. upload_pictures also takes the pool for blocking work, so unlike the others
 * it does not match the Body pointer type.
 */
#pragma once
#include <asio/thread_pool.hpp>

#include "src/commands/args.h"

namespace trevallion::commands {

std::string get_galleries(shell::AppHandle& app, const Args& args);
std::string get_gallery(shell::AppHandle& app, const Args& args);
std::string create_gallery(shell::AppHandle& app, const Args& args);
std::string update_gallery(shell::AppHandle& app, const Args& args);
std::string delete_gallery(shell::AppHandle& app, const Args& args);
std::string delete_picture(shell::AppHandle& app, const Args& args);
std::string set_gallery_thumbnail(shell::AppHandle& app, const Args& args);
std::string mark_gallery_synced(shell::AppHandle& app, const Args& args);
std::string mark_picture_synced(shell::AppHandle& app, const Args& args);
// Thumbnail jobs run on `blocking`, the caller's pool for blocking work.
std::string upload_pictures(shell::AppHandle& app, const Args& args, asio::thread_pool& blocking);

}  // namespace trevallion::commands
