/* Preloaded into the real executable (LD_PRELOAD) by bench/figures.sh: ends
 * the process right after the first answer to get_settings has been handed to
 * the web view, so that a whole-process timing measures start-up up to that
 * answer. Children (WebKit's web and network processes) do not inherit it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*finish_fn)(void* request, void* response);
typedef const char* (*path_fn)(void* request);

__attribute__((constructor)) static void drop_preload(void) { unsetenv("LD_PRELOAD"); }

void webkit_uri_scheme_request_finish_with_response(void* request, void* response) {
  static finish_fn real;
  static path_fn path_of;
  if (!real) {
    real = (finish_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
    path_of = (path_fn)dlsym(RTLD_DEFAULT, "webkit_uri_scheme_request_get_path");
  }
  const char* path = path_of ? path_of(request) : NULL;
  const int first_settings = path && strcmp(path, "/ipc/get_settings") == 0;
  real(request, response);
  if (first_settings) _exit(0);
}
