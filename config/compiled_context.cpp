#include "config/compiled_context.h"

#include "config/embedded.h"

namespace trevallion {

shell::AppContext build_app_context() {
  shell::AppContext c;
  c.identity = {"Trevallion", "0.1.0", "com.ketterby.trevallion"};
  // Web storage is kept per origin and the page reads the global: both stay as they are.
  c.names = {"trevallion", "__TREVALLION_IPC_BASE__", "TREVALLION_DEV_URL", "TREVALLION_DIALOG_SCRIPT"};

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
  c.icon = {32, 32, config::window_icon_pixels()};
  c.package = {"trevallion", "0.1.0", "Trevallion - Professional Gallery Manager for Selbrooke"};
  // The window's own message, in the system's language; English for any other.
  c.texts = {
      shell::ShellTexts{},  // English
      {"fr", "La page s’est de nouveau arrêtée.", "_Recharger", "Le processus web de la page a planté.",
       "Le processus web de la page a utilisé plus de mémoire que permis et a été arrêté.",
       "Le processus web de la page a été arrêté."},
  };
  return c;
}

}  // namespace trevallion
