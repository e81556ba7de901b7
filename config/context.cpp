/*
 * Builds the compiled-in application context: name, version and identifier, one main window of
 * 1200 by 800 that cannot shrink below 800 by 600, the permission set, embedded assets and package
 * fields.
 */
#include "config/context.h"

#include "config/embedded.h"

namespace trevallion {

shell::AppContext build_app_context() {
  shell::AppContext c;
  c.identity = {"Trevallion", "0.1.0", "com.ketterby.trevallion"};

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Trevallion - Gallery Manager";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  c.windows.push_back(main);

  c.permissions = config::permission_set();
  c.assets = config::embedded_assets();
  // The 32 by 32 size must match the RGBA pixels that window_icon_pixels supplies.
  c.icon = {32, 32, config::window_icon_pixels()};
  c.package = {"trevallion", "0.1.0", "you", "An application"};
  return c;
}

}  // namespace trevallion
