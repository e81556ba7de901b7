// get_settings, save_settings and select_folder.
#include "src/commands/settings/commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/exact_read.h"
#include "base/plain_name.h"
#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "src/commands/settings/record.h"
#include "src/commands/settings/watermark.h"

namespace trevallion::commands {

namespace {

using settings::AppSettings;

// Writes every byte of `line`, a NUL included.
void print(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// One save at a time, so that two saves never copy into the same watermark
// file at once and the later one's record is the one that stays.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// The credential entry and the stored record change together under the
// exclusive lock; get_settings reads both under the shared one, so it never
// pairs one save's key with another's record.
std::shared_mutex& record_mutex() {
  static std::shared_mutex m;
  return m;
}

std::shared_ptr<shell::KeyValueStore> open_settings_store(shell::AppHandle& app) {
  try {
    return app.open_store(settings::kStoreFile);
  } catch (const std::exception& e) {
    throw CommandError("Failed to access store: " + base::error_text(e));
  }
}

std::optional<std::filesystem::path> config_folder(shell::AppHandle& app) {
  try {
    return app.config_dir();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void create_if_missing(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
}

void grant_root_folder(shell::AppHandle& app, const AppSettings& s) {
  if (!s.local_root_folder || s.local_root_folder->empty() || !app.has_window("main")) return;
  const std::string& folder = *s.local_root_folder;
  try {
    // A folder whose path holds a NUL does not exist; granting the path cut
    // at the NUL would open another folder to the page.
    if (base::names_no_file(folder))
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    app.file_scope().grant(folder, true);
  } catch (const std::exception& e) {
    print(stderr, "Warning: Could not grant filesystem access to " + folder + ": " + base::error_text(e) + "\n");
    return;
  }
  print(stdout, "Successfully granted filesystem access to: " + folder + "\n");
}

void grant_config_folder(shell::AppHandle& app, const std::filesystem::path& folder) {
  if (!app.has_window("main")) return;
  try {
    app.file_scope().grant(folder, true);
  } catch (const std::exception&) {
    // Refusal is not reported: the page only loses the watermark preview.
  }
}

// The regular file `source` read through one descriptor, exactly at the size
// it had when opened. A read at that size must answer too (the end, or bytes
// it gained since, which are not copied): a file whose size says nothing,
// such as one of /proc, fails there with its read error.
std::string read_source(const base::RegularFile& in, const std::string& source) {
  const auto size = std::uint64_t(in.st.st_size);
  std::string bytes = base::read_exact(in.fd.get(), size, source);
  char past = 0;
  try {
    base::read_exact_at(in.fd.get(), &past, 1, off_t(size), source, size);
  } catch (const base::EndedEarly&) {
    // The end, where it was.
  }
  return bytes;
}

// Copies the regular file `source` to `name` in `folder`, read by the rule
// above and written through a temporary file beside the name, so that the
// name holds the earlier copy or the whole new one. The error's text, or
// none.
std::optional<std::string> copy_into(const std::string& source, const std::filesystem::path& folder,
                                     const std::string& name) {
  const base::RegularFile in = base::open_regular_file(source.c_str());
  if (in.failure == base::RegularFile::Failure::NotRegular)
    return base::errno_text(S_ISDIR(in.st.st_mode) ? EISDIR : EINVAL);
  if (in.failure != base::RegularFile::Failure::None) return base::errno_text(in.error);
  std::string bytes;
  try {
    bytes = read_source(in, source);
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const base::EndedEarly& e) {
    return e.what();
  }
  const base::UniqueFd dir = base::open_folder(AT_FDCWD, folder.c_str());
  if (!dir) return base::errno_text(errno);
  try {
    base::replace_file_at(dir.get(), name, bytes, in.st.st_mode & 0777);
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  return std::nullopt;
}

void copy_watermark(shell::AppHandle& app, settings::OwnerConfig& owner) {
  if (owner.watermark_path.empty()) return;
  const auto folder = config_folder(app);
  if (!folder) return;
  create_if_missing(*folder);

  // Nothing there (a dangling link included) is nothing to copy.
  struct stat there {};
  if (base::names_no_file(owner.watermark_path) || ::stat(owner.watermark_path.c_str(), &there) != 0) return;

  const std::string name = settings::watermark_file_name(owner.watermark_path);
  const std::filesystem::path destination = *folder / name;
  if (settings::same_components(owner.watermark_path, destination.native())) return;

  if (const auto error = copy_into(owner.watermark_path, *folder, name)) {
    print(stderr, "Failed to copy watermark: " + *error + "\n");
    return;
  }
  print(stdout, "Copied watermark to " + settings::quoted(destination.native()) + "\n");
  owner.watermark_path = json::utf8_lossy(destination.native());
}

}  // namespace

std::string get_settings(shell::AppHandle& app, const Args&) {
  auto store = open_settings_store(app);

  AppSettings record;
  {
    std::shared_lock lock(record_mutex());
    if (auto stored = store->get(settings::kSettingsKey)) {
      try {
        record = settings::settings_from_json(*stored);
      } catch (const json::Error&) {
        record = AppSettings{};
      }
    }
    if (auto key = app.credentials().read()) record.api_key = std::move(key);
  }

  grant_root_folder(app, record);
  if (auto folder = config_folder(app)) grant_config_folder(app, *folder);
  return json::to_compact(settings::to_json(record));
}

std::string save_settings(shell::AppHandle& app, const Args& args) {
  AppSettings record = args.record("settings", settings::settings_from_json);
  auto store = open_settings_store(app);

  std::lock_guard save(save_mutex());
  if (auto folder = config_folder(app)) {
    create_if_missing(*folder);
    grant_config_folder(app, *folder);
  }
  grant_root_folder(app, record);
  if (record.owner) copy_watermark(app, *record.owner);

  {
    std::unique_lock lock(record_mutex());
    try {
      if (record.api_key)
        app.credentials().write(*record.api_key);
      else
        app.credentials().remove();
    } catch (const std::exception& e) {
      throw CommandError("Failed to save settings: " + base::error_text(e));
    }
    store->set(settings::kSettingsKey, settings::to_stored_json(record));
    try {
      store->save();
    } catch (const std::exception& e) {
      throw CommandError("Failed to save settings: " + base::error_text(e));
    }
  }
  return json::to_compact(settings::to_json(record));
}

std::string select_folder(shell::AppHandle&, const Args&) { return "null"; }

}  // namespace trevallion::commands
