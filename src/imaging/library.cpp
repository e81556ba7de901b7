#include "src/imaging/library.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "src/imaging/errors.h"

namespace trevallion::imaging {

namespace {

bool started_ok = false;

// Writers first: a job waiting to run alone is not starved by new jobs.
pthread_rwlock_t* gate() {
  static pthread_rwlock_t* lock = [] {
    static pthread_rwlock_t l;
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&l, &attr);
    pthread_rwlockattr_destroy(&attr);
    return &l;
  }();
  return lock;
}

// libvips' warnings (its decoders' reasons among them), kept only while a job
// runs alone; libvips calls the handler from its own threads too.
std::mutex warnings_lock;
bool collecting = false;
std::vector<std::string> warnings;

void on_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard lock(warnings_lock);
  if (collecting && message && warnings.size() < 64) warnings.emplace_back(message);
}

// Lines of `raw` appended to `lines`, each once.
void add_lines(std::vector<std::string>& lines, const std::string& raw) {
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    start = end + 1;
  }
}

}  // namespace

void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("trevallion") != 0) return;
    // One thread per job: with its worker threads, libvips can give a damaged
    // picture black rows instead of failing, and stop the process after many.
    vips_concurrency_set(1);
    // Every job reads a different file: caching operations would only keep
    // decoders and their buffers alive.
    vips_cache_set_max(0);
    // Jobs run on any thread of the pool, each with its own allocator arena: a
    // fixed threshold sends the encoders' and decoders' large tables to mmap and
    // back to the system when freed, instead of one retained copy per arena.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Only the well-tested loaders; never the catch-all ones (ImageMagick, PDF, ...).
    vips_block_untrusted_set(TRUE);
    // Decoder complaints come back in error texts; nothing goes to the console.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO), on_log,
                      nullptr);
    started_ok = true;
  });
}

void require_started() {
  if (!started_ok) throw OpenError("the image library could not be started");
}

Shared::Shared() { pthread_rwlock_rdlock(gate()); }
Shared::~Shared() { pthread_rwlock_unlock(gate()); }

Alone::Alone() {
  pthread_rwlock_wrlock(gate());
  vips_error_clear();
  std::lock_guard lock(warnings_lock);
  warnings.clear();
  collecting = true;
}

Alone::~Alone() {
  vips_error_clear();
  {
    std::lock_guard lock(warnings_lock);
    collecting = false;
    warnings.clear();
  }
  pthread_rwlock_unlock(gate());
}

std::string Alone::reason() const {
  // The failure first, then the warnings that came before it.
  std::vector<std::string> lines;
  add_lines(lines, vips_error_buffer());
  {
    std::lock_guard lock(warnings_lock);
    for (const auto& w : warnings) add_lines(lines, w);
  }
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "the image library gave no reason" : text;
}

}  // namespace trevallion::imaging
