// Opens the status window through its module: the toolkit and the web view are mapped only
// when there is a display to show them on.
#include <cstdlib>

#include "base/modul.h"
#include "desktop/fenster.h"

namespace talvor::desktop {

std::unique_ptr<Fenster> fensterOeffnen(std::string& grund) {
  auto leer = [](const char* name) {
    const char* w = std::getenv(name);
    return !w || !*w;
  };
  if (leer("DISPLAY") && leer("WAYLAND_DISPLAY")) {
    grund = "keine Anzeige (DISPLAY und WAYLAND_DISPLAY sind leer)";
    return nullptr;
  }
  using Oeffnen = Fenster* (*)(std::string*);
  auto oeffnen = reinterpret_cast<Oeffnen>(
      base::modulEinstieg(TALVOR_FENSTER_MODUL, "talvor_fenster_oeffnen", grund));
  if (oeffnen == nullptr) {
    grund = "das Fenstermodul " + grund;
    return nullptr;
  }
  return std::unique_ptr<Fenster>(oeffnen(&grund));
}

}  // namespace talvor::desktop
