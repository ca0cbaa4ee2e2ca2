/*
 * Built without the toolkit, the program gets no window, only the reason.
 */
#include "desktop/fenster.h"

namespace talvor::desktop {

std::unique_ptr<Fenster> fensterOeffnen(std::string& grund) {
  grund = "ohne Statusfenster gebaut";
  return nullptr;
}

}  // namespace talvor::desktop
