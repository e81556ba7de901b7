#pragma once
// The thread rule: GTK and WebKit objects are created, touched and released on
// the process's main thread, the one that runs the event loop. Other threads
// hand work over with on_main_thread.
#include <functional>

namespace shell {

// Whether the caller runs on the process's first thread.
bool is_main_thread();

// Aborts a debug build, naming the caller, when called off the main thread.
// A release build does nothing.
// (The caller comes from the builtins that std::source_location is made of,
// which clang-tidy 14 also reads.)
#ifdef NDEBUG
inline void assert_main_thread(const char* = __builtin_FILE(), unsigned = __builtin_LINE(),
                               const char* = __builtin_FUNCTION()) {}
#else
void assert_main_thread(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                        const char* function = __builtin_FUNCTION());
#endif

// Runs `fn` on the main thread's event loop (the default main context), from
// any thread; called at once when the caller is the main thread. `fn` and
// what it holds are destroyed there too.
void on_main_thread(std::function<void()> fn);

}  // namespace shell
