/*
 * Serves the "fs" calls exists, mkdir, read_dir, read_file, read_text_file and write_file against
 * a folder scope. check refuses a call from its path text and a lexical scope test alone; the call
 * is then run on a shared pool of four threads, where reach opens the path again through the scope
 * and refuses it if the scope yields no entry. write_file is streamed: a WriteJob opens a
 * temporary file on the pool, asks the body reader for one piece at a time, writes each piece on
 * the pool, and on the empty end piece either moves the temporary file over the target or appends
 * its bytes to it. setup grants the scope's roots by expanding $APPDATA, $HOME and similar
 * patterns to the user's folders.
 */
#include "shell/window/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <glib.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/atomic_file.h"
#include "base/exact_read.h"
#include "base/folder_list.h"
#include "base/unique_fd.h"
#include "shell/platform/file_scope.h"
#include "shell/window/assets.h"
#include "shell/window/window_shell.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

// Turns an empty result of the scope's open into ForbiddenPath; run_file_call and WriteJob catch
// it and answer the forbidden-path text of the path as the page gave it.
ScopedEntry reach(const FolderScope& scope, const fs::path& path, const FolderScope::Open& how) {
  auto entry = scope.open(path, how);
  if (!entry) throw ForbiddenPath(forbidden_path(path.native()));
  return std::move(*entry);
}

[[noreturn]] void read_failed(const fs::path& path, const std::string& why) {
  throw std::runtime_error("failed to read file " + path.string() + ": " + why);
}

// An unset or empty special folder yields none, so add_scope_roots skips every pattern naming it.
std::optional<fs::path> special(GUserDirectory dir) {
  const gchar* p = g_get_user_special_dir(dir);
  if (!p || !*p) return std::nullopt;
  return fs::path(p);
}

// One pool of four threads for every file call and every write step, made on first use; a static
// local's initialisation is thread-safe in C++.
asio::thread_pool& file_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

void on_file_workers(std::function<void()> work) { asio::post(file_pool(), std::move(work)); }

constexpr std::string_view kBytesAsBody = "write_file takes the file's bytes as the request body";

std::optional<std::string> header(const ServiceCall& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  return it->second;
}

// The paths a call names: `path` in the arguments, or the `path` header of a write.
std::optional<std::string> call_path(const ServiceCall& call) {
  // A write's body carries the file's bytes, so its path arrives percent-encoded in a header
  // rather than in the arguments.
  if (call.operation == "write_file") {
    auto h = header(call, "path");
    if (!h) return std::nullopt;
    return percent_decode(*h);
  }
  return text_arg(call.arguments, "path");
}

// A write's options come as JSON in a header; an unparsable or non-object header counts as no
// options, so "append" is then false.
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

  // If data_dir() throws, `data` stays empty, app_data is left unset and $APPDATA patterns grant
  // nothing while the other patterns still apply.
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
    // Unimplemented operations pass the check and are refused in handle as unsupported.
    if (!implemented(call.operation)) return std::nullopt;
    return file_call_refusal(rt.scope(), call);
  }

  void handle(WindowShell& rt, ServiceCall call) override {
    assert_main_thread();
    if (!implemented(call.operation)) return call.fail(unsupported(call.name));
    // The pool task answers through call.respond, which hands the answer to the
    // main thread: no GTK or WebKit object is touched or released on the pool.
    // The application handle holds the scope for as long as the task runs.
    asio::post(file_pool(),
               [app = rt.app(), scope = &rt.scope(), call = std::move(call)]() { run_file_call(*scope, call); });
  }

  // A write takes its raw body as it comes: never held whole, each piece
  // written to the temporary file before the next is read.
  bool streams(const ServiceCall& call) const override { return call.operation == "write_file"; }

  // Called on the main thread, but WriteJob moves all file work to the pool; rt.app() is passed as
  // `keep` so the handle, and the scope it holds, outlives the job.
  void handle_stream(WindowShell& rt, ServiceCall call, std::shared_ptr<BodyReader> body) override {
    assert_main_thread();
    run_write_call(rt.scope(), std::move(call), std::move(body), rt.app());
  }

 private:
  // The only operations run_file_call and the write path act on; any other "fs" operation is
  // answered as unsupported.
  static bool implemented(const std::string& op) {
    return op == "exists" || op == "mkdir" || op == "read_dir" || op == "read_file" || op == "read_text_file" ||
           op == "write_file";
  }
};

// The write of a write_file call (its path and options from its headers),
// checked and begun; throws std::runtime_error with the text answered.
std::unique_ptr<FileWrite> open_write_call(const FolderScope& scope, const ServiceCall& call) {
  // A path naming no file is refused before the scope is opened; a ForbiddenPath from the opening
  // is rethrown as std::runtime_error carrying the same forbidden-path text, so start() answers it
  // like any other failure.
  const std::string text = call_path(call).value_or("");
  if (base::names_no_file(text)) throw std::runtime_error(forbidden_path(text));
  try {
    return std::make_unique<FileWrite>(scope, path_argument(text), flag_arg(call_options(call), "append"));
  } catch (const ForbiddenPath&) {
    throw std::runtime_error(forbidden_path(text));
  }
}

// One write_file call between its check and its answer.
struct WriteJob : std::enable_shared_from_this<WriteJob> {
  // `scope` is held by reference, so the object `keep` points to must own it for the job's whole
  // life.
  WriteJob(const FolderScope& scope, ServiceCall call, std::shared_ptr<BodyReader> body,
           std::shared_ptr<const void> keep)
      : scope(scope), call(std::move(call)), body(std::move(body)), keep(std::move(keep)) {}

  // The opening runs on the pool; if it fails the call is answered and the body is never read.
  void start() {
    on_file_workers([self = shared_from_this()] {
      try {
        self->file = open_write_call(self->scope, self->call);
      } catch (const std::exception& e) {
        return self->call.fail(e.what());
      }
      self->ask();
    });
  }

  // Asks the reader for one piece; its callback posts the write to the pool, and only after that
  // write does ask run again, so at most one piece is in flight and `file` sees one step at a
  // time. Every lambda holds `self`, so the job lives until its last step ends.
  void ask() {
    body->next([self = shared_from_this()](std::string_view piece, const std::string* error) {
      // The reader has answered a body it could not read; the temporary file goes.
      if (error) return on_file_workers([self] { self->file.reset(); });
      on_file_workers([self, piece] {
        try {
          // An empty piece marks the end of the body: the content is committed, then the call is
          // answered.
          if (piece.empty()) {
            self->file->finish();
            self->file.reset();
            return self->call.ok(nullptr);
          }
          self->file->write(piece);
        } catch (const ForbiddenPath&) {
          self->file.reset();
          return self->call.fail(forbidden_path(call_path(self->call).value_or("")));
        } catch (const std::exception& e) {
          self->file.reset();
          return self->call.fail(e.what());
        }
        self->ask();
      });
    });
  }

  const FolderScope& scope;
  ServiceCall call;
  std::shared_ptr<BodyReader> body;
  std::shared_ptr<const void> keep;
  std::unique_ptr<FileWrite> file;  // touched by the file work only, one step at a time
};

}  // namespace

void run_write_call(const FolderScope& scope, ServiceCall call, std::shared_ptr<BodyReader> body,
                    std::shared_ptr<const void> keep) {
  std::make_shared<WriteJob>(scope, std::move(call), std::move(body), std::move(keep))->start();
}

// Runs before any file is touched, in this order: a write without a raw body, a missing path, a
// path naming no file, an unparsable path, then a path outside the scope by its text alone. Links
// are judged only later, when reach opens the path.
std::optional<std::string> file_call_refusal(const FolderScope& scope, const ServiceCall& call) {
  // Arguments such as `contents` in a JSON body are no way to give the bytes.
  if (call.operation == "write_file" && !raw_body(call.headers)) return std::string(kBytesAsBody);
  auto text = call_path(call);
  if (!text) return json::missing_argument("path", call.operation);
  if (base::names_no_file(*text)) return forbidden_path(*text);
  fs::path path;
  try {
    path = path_argument(*text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!scope.allows_lexically(path)) return forbidden_path(*text);
  return std::nullopt;
}

// Runs on a pool thread and answers the call once: ForbiddenPath is answered with the
// forbidden-path text of the page's own path, any other exception with its message.
void run_file_call(const FolderScope& scope, const ServiceCall& call) {
  const std::string text = call_path(call).value_or("");
  try {
    if (base::names_no_file(text)) return call.fail(forbidden_path(text));
    const fs::path path = path_argument(text);
    const json::Value options = call_options(call);
    const std::string& op = call.operation;
    if (op == "exists") {
      call.ok(fs_exists(scope, path));
    } else if (op == "mkdir") {
      fs_mkdir(scope, path, flag_arg(options, "recursive"));
      call.ok(nullptr);
    } else if (op == "read_dir") {
      call.ok(fs_read_dir(scope, path));
    } else if (op == "read_file") {
      call.bytes(fs_read_file(scope, path));
    } else if (op == "read_text_file") {
      call.ok(fs_read_text_file(scope, path));
    } else if (op == "write_file") {
      call.fail(std::string(kBytesAsBody));  // its bytes come only through run_write_call
    } else {
      call.fail(unsupported(call.name));
    }
  } catch (const ForbiddenPath&) {
    call.fail(forbidden_path(text));
  } catch (const std::exception& e) {
    call.fail(e.what());
  }
}

// Each folder is set only when GLib knows it and it is non-empty; the rest stay unset.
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

bool fs_exists(const FolderScope& scope, const fs::path& path) {
  // Opened with default options, only to look at the final name.
  const ScopedEntry entry = reach(scope, path, {});
  // The last name itself: a link counts, wherever it leads inside the scope.
  return entry.exists || entry.through_link;
}

// With recursive set, reach creates missing folders and the result must be a directory. Otherwise
// the final name must not exist, and a link counts even if dangling; the folder is then made
// relative to the opened parent folder, with 0777 narrowed by the umask.
void fs_mkdir(const FolderScope& scope, const fs::path& path, bool recursive) {
  const auto failed = [&](int err) {
    throw std::runtime_error("failed to create directory " + path.string() + ": " + base::errno_text(err));
  };
  FolderScope::Open how;
  how.make_folders = recursive;
  const ScopedEntry entry = reach(scope, path, how);
  if (entry.error != 0) failed(entry.error);
  if (recursive) {
    if (entry.type != S_IFDIR) failed(ENOTDIR);
    return;
  }
  if (entry.exists || entry.through_link) failed(EEXIST);
  if (::mkdirat(entry.folder.get(), entry.name.c_str(), 0777) != 0) failed(errno);
}

json::Value fs_read_dir(const FolderScope& scope, const fs::path& path) {
  FolderScope::Open how;
  how.flags = O_RDONLY | O_DIRECTORY;
  const ScopedEntry entry = reach(scope, path, how);
  const auto failed = [&](int err) {
    throw std::runtime_error("failed to read directory " + path.string() + ": " + base::errno_text(err));
  };
  // Opened with O_DIRECTORY, so a path naming a file fails here with the open's error.
  if (!entry.file) failed(entry.error);
  base::FolderStream listed(entry.file.get(), ".");
  const int dfd = listed.fd();
  json::Value out = json::Value::array();
  base::FolderEntry e;
  while (listed.next(e)) {
    const char* name = e.name.data();
    struct stat st {};
    unsigned char type = e.type;
    // When the file system reports no type, the entry is examined without following a link; if
    // that fails the type stays unknown and both isDirectory and isFile are false.
    if (type == DT_UNKNOWN && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    const bool link = type == DT_LNK;
    // A link answers for what it leads to, as a listing of the folder does.
    if (link)
      type = ::fstatat(dfd, name, &st, 0) == 0 ? (S_ISDIR(st.st_mode)   ? DT_DIR
                                                  : S_ISREG(st.st_mode) ? DT_REG
                                                                        : DT_UNKNOWN)
                                               : DT_UNKNOWN;
    json::Value item = json::Value::object();
    item["name"] = std::string(e.name);
    item["isDirectory"] = type == DT_DIR;
    item["isFile"] = type == DT_REG;
    item["isSymlink"] = link;
    out.push_back(std::move(item));
  }
  // A read error after the loop fails the whole listing; no partial list is answered.
  if (listed.error() != 0) failed(listed.error());
  return out;
}

std::string fs_read_file(const FolderScope& scope, const fs::path& path, base::ReadAt read) {
  FolderScope::Open how;
  // Not blocked by a named pipe: only a regular file is read.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  const ScopedEntry entry = reach(scope, path, how);
  if (!entry.file)
    throw std::runtime_error("failed to open file " + path.string() + ": " + base::errno_text(entry.error));
  struct stat st {};
  // fstat on the opened descriptor checks the very file that will be read, not the name again.
  if (::fstat(entry.file.get(), &st) != 0) read_failed(path, base::errno_text(errno));
  if (S_ISDIR(st.st_mode)) read_failed(path, base::errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) read_failed(path, "not a regular file");
  // The size it has now: bytes it gains meanwhile are not read, and one that
  // shrinks fails with EndedEarly's text.
  const base::Source source{entry.file.get(), static_cast<std::uint64_t>(st.st_size), path.string(), read};
  try {
    // A std::system_error is answered with its errno text; other exceptions, such as EndedEarly,
    // pass through to the caller unchanged.
    return source.read_all();
  } catch (const std::system_error& e) {
    read_failed(path, base::errno_text(e.code().value()));
  }
}

std::string fs_read_text_file(const FolderScope& scope, const fs::path& path) {
  std::string bytes = fs_read_file(scope, path);
  // The whole file is read before validation; invalid UTF-8 fails the call and no bytes are
  // answered.
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    throw std::runtime_error("file is not valid UTF-8: " + path.string());
  return bytes;
}

FileWrite::FileWrite(const FolderScope& scope, fs::path path, bool append)
    : scope_(scope), path_(std::move(path)), append_(append) {
  FolderScope::Open how;
  how.keep_link = !append_;  // a replaced link is itself a name in the scope
  ScopedEntry entry = reach(scope_, path_, how);
  // A missing parent folder or other open error fails before any temporary file exists.
  if (entry.error != 0) failed("failed to open file ", entry.error);
  // A new content goes to a temporary file beside the entry it replaces; an
  // appended one waits there until it is whole.
  const bool link = entry.through_link && !append_;
  // When replacing through a link, the temporary file sits beside the link itself, so the move
  // replaces the link and not its target.
  const base::UniqueFd& folder = link ? entry.link_folder : entry.folder;
  name_ = link ? entry.link_name : entry.name;
  try {
    // Leftover temporary files of this name go first; ENOENT is answered as an open failure, any
    // other error as a write failure.
    base::remove_stale_temp_files(folder.get(), name_);
    temp_.emplace(folder.get(), name_, std::string_view{}, 0666);
  } catch (const std::system_error& e) {
    failed(e.code() == std::errc::no_such_file_or_directory ? "failed to open file " : "failed to write file ",
           e.code().value());
  }
}

void FileWrite::failed(const char* what, int err) const {
  throw std::runtime_error(what + path_.string() + ": " + base::errno_text(err));
}

void FileWrite::write(std::string_view bytes) {
  try {
    temp_->write(bytes);
  } catch (const std::system_error& e) {
    failed("failed to write file ", e.code().value());
  }
}

void FileWrite::finish() {
  // An append is committed by append(); only a replacement uses the move below.
  if (append_) return append();
  try {
    // On disk before the move, so a crash leaves the old content or the new.
    temp_->flush();
    temp_->replace_at(name_);
  } catch (const std::system_error& e) {
    failed("failed to write file ", e.code().value());
  }
}

void FileWrite::append() {
  // A file not there yet gets the bytes as a new file, whole or not at all.
  const ScopedEntry target = reach(scope_, path_, {});
  // Only when the target is known to be absent is the whole temporary file placed as the new file;
  // otherwise the bytes are appended below.
  if (target.error == 0 && !target.exists) {
    try {
      temp_->flush();
      temp_->place_new(target.folder.get(), target.name);
      // Once placed, the temporary file is no longer this object's to remove.
      temp_.reset();
      return;
    } catch (const std::system_error& e) {
      // Made meanwhile, or on another file system: added to like any file.
      if (e.code() != std::errc::file_exists && e.code() != std::errc::cross_device_link)
        failed("failed to write file ", e.code().value());
    }
  }
  FolderScope::Open how;
  // O_CREAT covers the cross-device case, where the target is still absent.
  how.flags = O_WRONLY | O_APPEND | O_CREAT;
  how.mode = 0666;
  const ScopedEntry entry = reach(scope_, path_, how);
  if (!entry.file) failed("failed to open file ", entry.error);
  struct stat st {};
  // The size before appending, kept so undo can cut the file back to it.
  if (::fstat(entry.file.get(), &st) != 0) failed("failed to write file ", errno);
  // A failure part way takes back what was added.
  const auto undo = [&](int err) {
    // Retried only on EINTR; another truncate failure is ignored and the original error is thrown.
    while (::ftruncate(entry.file.get(), st.st_size) != 0 && errno == EINTR) {
    }
    failed("failed to write file ", err);
  };
  struct stat made {};
  if (::fstat(temp_->fd(), &made) != 0) undo(errno);
  const base::Source added{temp_->fd(), static_cast<std::uint64_t>(made.st_size), path_.string()};
  char buffer[65536];
  // Copies in 64 KiB pieces: 150000 bytes go as 65536, 65536 and 18928.
  for (std::uint64_t at = 0; at < added.size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, added.size - at));
    try {
      added.read_at(buffer, n, static_cast<off_t>(at));
    } catch (const std::system_error& e) {
      undo(e.code().value());
    } catch (const base::EndedEarly&) {
      undo(EIO);
    }
    // Any write error takes back everything added so far, not just this piece.
    if (const int err = base::write_all(entry.file.get(), buffer, n)) undo(err);
    at += n;
  }
  // After a complete copy the temporary file is dropped.
  temp_.reset();
}

// Each call makes a fresh instance for the builder to own.
std::unique_ptr<Service> file_service() { return std::make_unique<FileService>(); }

}  // namespace shell
