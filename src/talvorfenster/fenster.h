// Opening the browser application: in an app window of an installed Chromium-family browser
// (its own profile, no tabs, no address bar) or in the default browser, by the choice stored
// per computer in "talvor-fenster.json" ("fenster" or "browser").
//
// A browser is started from an argument vector, never through a shell, and watched for 1.5 s:
// when it ends with an error in that time, the default browser ("xdg-open" with the address as
// its one argument) opens the address instead. A started browser is never killed and not
// waited for at the end: stopping the Oeffner abandons the watches.
//
// The environment (system name, program lookup, existence test, home and configuration
// folders) is injected, so the choice of browser is tested without the machine's browsers.
// All methods may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/config_dir.h"
#include "base/error.h"
#include "base/task_group.h"

namespace talvor::talvorfenster {

inline constexpr base::Duration kStartWache = std::chrono::milliseconds(1500);

struct Umgebung {
  std::string system;  // "linux", "windows", "darwin"
  // The path of a command on the search path; none when it is not there.
  std::function<std::optional<std::string>(std::string_view)> suchen;
  std::function<bool(const std::string&)> gibtEs;
  std::string home;    // "" when unknown
  std::string konfig;  // the program's folder "Dravo-TALVOR"; "" when unknown
  base::EnvLookup env;
  std::string standardOeffner = "xdg-open";  // opens an address in the default browser
};

// The real environment of this process.
Umgebung jetzigeUmgebung();

struct starter {
  std::string Name;
  std::string Prog;
  std::vector<std::string> Vor;
  std::string Profil;
  bool Klasse = false;
};

std::optional<starter> starterSuchen(const Umgebung& u);
bool flatpakDa(const Umgebung& u, std::string_view appId);
// The browser's arguments for an address, in their order.
std::vector<std::string> startArgumente(const starter& s, std::string_view adresse);
// 127.0.0.1 and ::1 become "localhost" (the port kept); every other address stays.
std::string appAdresse(std::string_view adresse);
// "browser" for a trimmed "browser" in any case, else "fenster".
std::string modusSauber(std::string_view modus);
std::string wahlPfad(const Umgebung& u);
std::string wahlLesen(const std::string& pfad);
base::Result<void> wahlSchreiben(const std::string& pfad, std::string_view modus);

class Oeffner {
 public:
  explicit Oeffner(Umgebung u, base::Clock* clock = nullptr);
  ~Oeffner();
  Oeffner(const Oeffner&) = delete;
  Oeffner& operator=(const Oeffner&) = delete;

  base::Result<void> OeffneNachWahl(const std::string& adresse);
  base::Result<void> Oeffne(const std::string& adresse);
  base::Result<void> BrowserOeffnen(const std::string& adresse);
  // Bringing an open app window forward is not done on this platform.
  bool NachVorne() { return false; }
  std::string Wahl();
  base::Result<void> Waehlen(std::string_view modus);
  // Abandons the watches and waiters (the programs run on).
  void Stop();

 private:
  base::Result<void> starten(const starter& s, const std::string& appAdr,
                             const std::string& adresse);

  Umgebung u_;
  base::Clock& clock_;
  base::TaskGroup wachen_;
};

}  // namespace talvor::talvorfenster
