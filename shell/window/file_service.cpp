#include "shell/window/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <glib.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "shell/atomic_file.h"
#include "shell/read_file.h"
#include "shell/services/file_scope.h"
#include "shell/window/assets.h"
#include "shell/window/window_shell.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

std::string os_error() { return std::strerror(errno); }

std::optional<fs::path> special(GUserDirectory dir) {
  const gchar* p = g_get_user_special_dir(dir);
  if (!p || !*p) return std::nullopt;
  return fs::path(p);
}

asio::thread_pool& file_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

std::optional<std::string> header(const ServiceCall& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  return it->second;
}

// The paths a call names: `path` in the arguments, or the `path` header of a write.
std::optional<std::string> call_path(const ServiceCall& call) {
  if (call.operation == "write_file") {
    auto h = header(call, "path");
    if (!h) return std::nullopt;
    return percent_decode(*h);
  }
  return text_arg(call.arguments, "path");
}

json::Value call_options(const ServiceCall& call) {
  if (call.operation == "write_file") {
    auto h = header(call, "options");
    if (!h) return json::Value::object();
    try {
      json::Value v = json::parse(*h);
      return v.is_object() ? v : json::Value::object();
    } catch (const std::exception&) {
      return json::Value::object();  // no valid options means none
    }
  }
  auto it = call.arguments.find("options");
  return it != call.arguments.end() && it->is_object() ? *it : json::Value::object();
}

class FileService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }

  void setup(WindowShell& rt) override {
    std::filesystem::path data;
    try {
      data = rt.app()->data_dir();
    } catch (const std::exception&) {
    }
    ScopeFolders folders = scope_folders_from_environment(data);
    add_scope_roots(rt.scope(), rt.context().permissions.file_scope, folders);
  }

  std::optional<std::string> check(WindowShell& rt, const ServiceCall& call) override {
    if (!implemented(call.operation)) return std::nullopt;
    return file_call_refusal(rt.scope(), call);
  }

  void handle(WindowShell& rt, ServiceCall call) override {
    assert_main_thread();
    if (!implemented(call.operation)) return call.fail(unsupported(call.name));
    // The pool task answers through call.respond, which hands the answer to the
    // main thread: no GTK or WebKit object is touched or released on the pool.
    asio::post(file_pool(), [app = rt.app(), call = std::move(call)]() { run_file_call(app->file_scope(), call); });
  }

 private:
  static bool implemented(const std::string& op) {
    return op == "exists" || op == "mkdir" || op == "read_dir" || op == "read_file" || op == "read_text_file" ||
           op == "write_file";
  }
};

}  // namespace

std::optional<std::string> file_call_refusal(const FolderScope& scope, const ServiceCall& call) {
  auto text = call_path(call);
  if (!text) return json::missing_argument("path", call.operation);
  if (names_no_file(*text)) return forbidden_path(*text);
  fs::path path;
  try {
    path = path_argument(*text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!scope.allows_lexically(path)) return forbidden_path(*text);
  return std::nullopt;
}

void run_file_call(const FileScope& scope, const ServiceCall& call) {
  try {
    const std::string text = call_path(call).value_or("");
    if (names_no_file(text)) return call.fail(forbidden_path(text));
    const fs::path path = path_argument(text);
    if (!scope.allows(path)) return call.fail(forbidden_path(text));
    const json::Value options = call_options(call);
    const std::string& op = call.operation;
    if (op == "exists") {
      call.ok(fs_exists(path));
    } else if (op == "mkdir") {
      fs_mkdir(path, flag_arg(options, "recursive"));
      call.ok(nullptr);
    } else if (op == "read_dir") {
      call.ok(fs_read_dir(path));
    } else if (op == "read_file") {
      call.bytes(read_whole_file(path));
    } else if (op == "read_text_file") {
      call.ok(fs_read_text_file(path));
    } else if (op == "write_file") {
      fs_write_file(path, call.payload, flag_arg(options, "append"));
      call.ok(nullptr);
    } else {
      call.fail(unsupported(call.name));
    }
  } catch (const std::exception& e) {
    call.fail(e.what());
  }
}

ScopeFolders scope_folders_from_environment(const fs::path& app_data) {
  ScopeFolders f;
  if (!app_data.empty()) f.app_data = app_data;
  f.document = special(G_USER_DIRECTORY_DOCUMENTS);
  f.desktop = special(G_USER_DIRECTORY_DESKTOP);
  f.download = special(G_USER_DIRECTORY_DOWNLOAD);
  if (const gchar* home = g_get_home_dir(); home && *home) f.home = fs::path(home);
  if (const gchar* tmp = g_get_tmp_dir(); tmp && *tmp) f.temp = fs::path(tmp);
  return f;
}

void add_scope_roots(FileScope& scope, const Scope& patterns, const ScopeFolders& folders) {
  const std::pair<std::string_view, const std::optional<fs::path>*> vars[] = {
      {"$APPDATA", &folders.app_data}, {"$DOCUMENT", &folders.document}, {"$HOME", &folders.home},
      {"$DESKTOP", &folders.desktop},  {"$DOWNLOAD", &folders.download}, {"$TEMP", &folders.temp},
  };
  for (const std::string& pattern : patterns.allow) {
    for (const auto& [var, folder] : vars) {
      if (!pattern.starts_with(var) || !*folder) continue;
      std::string_view rest = std::string_view(pattern).substr(var.size());
      if (rest == "/**")
        scope.grant(**folder, true);
      else if (rest == "/*")
        scope.grant(**folder, false);
      else if (rest.empty())
        scope.grant(**folder, false);
    }
  }
}

fs::path path_argument(const std::string& text) {
  if (text.starts_with("file:")) {
    g_autofree gchar* name = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    if (!name) throw std::runtime_error("invalid file address: " + text);
    return fs::path(name);
  }
  if (auto colon = text.find(':'); colon != std::string::npos && colon > 1 && text.find('/') > colon)
    throw std::runtime_error("URL must be a file URL: " + text);
  return fs::path(text);
}

bool fs_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void fs_mkdir(const fs::path& path, bool recursive) {
  std::error_code ec;
  if (recursive)
    fs::create_directories(path, ec);
  else if (!fs::create_directory(path, ec) && !ec)
    ec = std::make_error_code(std::errc::file_exists);
  if (ec) throw std::runtime_error("failed to create directory " + path.string() + ": " + ec.message());
}

json::Value fs_read_dir(const fs::path& path) {
  std::error_code ec;
  json::Value out = json::Value::array();
  fs::directory_iterator it(path, ec);
  if (ec) throw std::runtime_error("failed to read directory " + path.string() + ": " + ec.message());
  for (const auto& entry : it) {
    std::error_code e2;
    const bool link = entry.is_symlink(e2);
    json::Value item = json::Value::object();
    item["name"] = entry.path().filename().string();
    item["isDirectory"] = entry.is_directory(e2);
    item["isFile"] = entry.is_regular_file(e2);
    item["isSymlink"] = link;
    out.push_back(std::move(item));
  }
  return out;
}

std::string fs_read_text_file(const fs::path& path) {
  std::string bytes = read_whole_file(path);
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    throw std::runtime_error("file is not valid UTF-8: " + path.string());
  return bytes;
}

void fs_write_file(const fs::path& path, std::string_view bytes, bool append) {
  if (!append) {
    // A new content goes to a temporary file that replaces the old one whole.
    try {
      replace_file(path, bytes);
    } catch (const std::system_error& e) {
      const char* what =
          e.code() == std::errc::no_such_file_or_directory ? "failed to open file " : "failed to write file ";
      throw std::runtime_error(what + path.string() + ": " + e.code().message());
    }
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw std::runtime_error("failed to open file " + path.string() + ": " + os_error());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("failed to write file " + path.string() + ": " + os_error());
}

std::unique_ptr<Service> file_service() { return std::make_unique<FileService>(); }

}  // namespace shell
