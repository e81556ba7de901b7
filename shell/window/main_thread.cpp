#include "shell/window/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <glib.h>

namespace shell {

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

#ifndef NDEBUG
void assert_main_thread(const char* file, unsigned line, const char* function) {
  if (is_main_thread()) return;
  std::fprintf(stderr, "%s:%u: %s: GTK or WebKit object touched off the main thread\n", file, line, function);
  std::abort();
}
#endif

void on_main_thread(std::function<void()> fn) {
  if (is_main_thread()) return fn();
  // An idle source of the default context, not g_main_context_invoke: that
  // runs the function on the calling thread whenever no thread holds the
  // context at that moment.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell
