// The status window: a desktop window whose web view shows the embedded status page (served
// through a URI scheme of the window's own, never over HTTP), with the App as the page's bound
// object `window.talvorApp`.
//
// The window's loop runs on the thread that calls laufen(), which must be the process's main
// thread. Script calls run on the App's tasks and their answers go back to the loop; window
// operations asked from other threads are posted to it, and those that wait for an answer (the
// screens, the two file dialogs) give up once the loop has ended.
#pragma once

#include <memory>

#include "base/error.h"
#include "desktop/app.h"

namespace talvor::desktop {

class Fenster {
 public:
  virtual ~Fenster() = default;
  // Opens the window, runs the App's startup once it exists and the loop until the window is
  // closed, Quit is called or the host asks for the end; then the App's shutdown. Once only.
  virtual base::Result<void> laufen(App& app) = 0;
};

// Connects to the display, on the main thread before any other thread uses the toolkit. None
// when there is no display (or the program was built without the toolkit): the program then
// runs as a plain server. `grund` tells why.
std::unique_ptr<Fenster> fensterOeffnen(std::string& grund);

}  // namespace talvor::desktop
