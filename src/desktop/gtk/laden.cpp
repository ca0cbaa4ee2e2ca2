// Opens the status window through its module: the toolkit and the web view are mapped only
// when there is a display to show them on.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "desktop/fenster.h"

namespace talvor::desktop {

namespace {

// The module lies beside the program.
std::filesystem::path modulPfad() {
  std::error_code fehler;
  std::filesystem::path programm = std::filesystem::read_symlink("/proc/self/exe", fehler);
  if (fehler) return TALVOR_FENSTER_MODUL;
  return programm.parent_path() / TALVOR_FENSTER_MODUL;
}

}  // namespace

std::unique_ptr<Fenster> fensterOeffnen(std::string& grund) {
  auto leer = [](const char* name) {
    const char* w = std::getenv(name);
    return !w || !*w;
  };
  if (leer("DISPLAY") && leer("WAYLAND_DISPLAY")) {
    grund = "keine Anzeige (DISPLAY und WAYLAND_DISPLAY sind leer)";
    return nullptr;
  }
  // Never unloaded: the window's code runs until the process ends.
  void* modul = dlopen(modulPfad().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (modul == nullptr) {
    const char* warum = dlerror();
    grund = std::string("das Fenstermodul lässt sich nicht laden: ") + (warum ? warum : "unbekannt");
    return nullptr;
  }
  using Oeffnen = Fenster* (*)(std::string*);
  auto oeffnen = reinterpret_cast<Oeffnen>(dlsym(modul, "talvor_fenster_oeffnen"));
  if (oeffnen == nullptr) {
    grund = "das Fenstermodul hat keinen Einstieg";
    return nullptr;
  }
  return std::unique_ptr<Fenster>(oeffnen(&grund));
}

}  // namespace talvor::desktop
