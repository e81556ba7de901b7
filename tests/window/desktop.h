#pragma once
// The desktop the window tests run on: an X display (an Xvfb of the test
// process's own when none is given) and a home of their own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtk/gtk.h>

#include "tests/temp_dir.h"

namespace trevallion::testing {

// An X server for the test process when it has no display.
inline bool ensure_display() {
  static const bool ok = [] {
    if (gtk_init_check(nullptr, nullptr)) return true;  // a display is given
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test process
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);  // it notes each display it finds taken
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (pid < 0 || display.empty()) return false;
    static pid_t server = pid;
    std::atexit([] {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    });
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

// One home with a pictures folder for the process: GLib reads the home and
// the user folders once, when they are first asked for.
inline const std::filesystem::path& test_home() {
  static trevallion::testing::TempDir* dir = [] {
    auto* d = new trevallion::testing::TempDir;
    const std::filesystem::path home = d->path() / "home";
    std::filesystem::create_directories(home / "Pictures");
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // No settings daemon, accessibility bus, desktop portal or bus of its own
    // for the choosers and web views.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("GTK_USE_PORTAL");
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    return d;
  }();
  static const std::filesystem::path home = dir->path() / "home";
  return home;
}

}  // namespace trevallion::testing
