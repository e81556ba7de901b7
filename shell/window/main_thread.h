#pragma once
// The thread rule: GTK and WebKit objects are created, touched and released on
// the process's main thread, the one that runs the event loop. Other threads
// hand work over with on_main_thread.
#include <functional>
#include <source_location>

namespace shell {

// Whether the caller runs on the process's first thread.
bool is_main_thread();

// Aborts a debug build, naming the caller, when called off the main thread.
// A release build does nothing.
#ifdef NDEBUG
inline void assert_main_thread(std::source_location = std::source_location::current()) {}
#else
void assert_main_thread(std::source_location where = std::source_location::current());
#endif

// Runs `fn` on the main thread's event loop (the default main context), from
// any thread; called at once when the caller is the main thread. `fn` and
// what it holds are destroyed there too.
void on_main_thread(std::function<void()> fn);

}  // namespace shell
