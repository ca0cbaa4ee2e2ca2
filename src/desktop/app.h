// The status window's bound object: the methods the window's page script calls, the window's
// start-up and shut-down hooks, and the small shell interface through which it reaches the
// window (sizes, centre, show, screens, the two file dialogs, quit).
//
// The window shell calls `aufruf` for a script call: it runs on a task of the App's group (a
// few at once, beyond that the call is refused with an error text) and hands its JSON result
// to the shell's callback, which takes it back to the window's loop. Shell operations called
// from tasks (bring-to-front on an HTTP task, the quit watcher, the file picker) are the
// shell's to post to its loop.
//
// Before startup() the App has no window: SetAdvancedMode and Quit do nothing, the other
// methods use background deadlines. shutdown() stops the status service and closes the host;
// the destructor joins every task.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "desktop/service.h"
#include "sirdalhost/host.h"

namespace talvor::desktop {

inline constexpr int kNormalBreite = 620;
inline constexpr int kNormalHoehe = 610;
inline constexpr int kNormalMinBreite = 560;
inline constexpr int kNormalMinHoehe = 520;
inline constexpr int kErweitertBreite = 980;
inline constexpr int kErweitertMinBreite = 820;
inline constexpr int kGleichzeitigeAufrufe = 4;

struct Bildschirm {
  int hoehe = 0;
  int logischeHoehe = 0;  // 0 when the shell does not know it
  bool aktuell = false;
};

struct DateiFilter {
  std::string name;    // "Firmware (*.hex *.bin)"
  std::string muster;  // "*.hex;*.bin"
};

struct OeffnenDialog {
  std::string titel;
  std::vector<DateiFilter> filter;
};

struct SpeichernDialog {
  std::string titel;
  std::string dateiname;
  std::vector<DateiFilter> filter;
};

// What the App needs of the window. A cancelled dialog gives "" without error.
class Schale {
 public:
  virtual ~Schale() = default;
  virtual void setzeGroesse(int breite, int hoehe) = 0;
  virtual void setzeMindestgroesse(int breite, int hoehe) = 0;
  virtual void zentrieren() = 0;
  // Un-minimises and shows the window.
  virtual void zeigen() = 0;
  virtual base::Result<std::vector<Bildschirm>> bildschirme() = 0;
  virtual base::Result<std::string> dateiOeffnen(const OeffnenDialog& d) = 0;
  virtual base::Result<std::string> dateiSpeichern(const SpeichernDialog& d) = 0;
  // Ends the window's event loop.
  virtual void beenden() = 0;
};

// The openers and the stored opening mode (the app window or browser area in the program).
struct AppUmgebung {
  Service::Oeffner oeffneNachWahl;  // by the stored choice
  Service::Oeffner browserOeffnen;  // the default browser
  std::function<bool()> nachVorne;
  std::function<std::string()> wahl;
  std::function<base::Result<void>(std::string_view)> waehlen;
  base::Clock* clock = nullptr;
  ServiceUmgebung service;
  // The local time for the report's default file name; the clock's when empty.
  std::function<base::Time()> ortszeit;
};

class App {
 public:
  App(sirdalhost::Host& host, AppUmgebung u);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void startup(const base::Context& ctx, Schale& schale);
  void shutdown();

  desktop::Snapshot GetSnapshot() const;
  SnapshotErgebnis RefreshDevices();
  void SetAdvancedMode(bool an);
  base::Result<void> OpenTALVOR();
  base::Result<void> OpenTALVORSystem();
  SnapshotErgebnis KickBrowserSession(std::string_view id);
  SnapshotErgebnis AllowBrowserSession(std::string_view id);
  SnapshotErgebnis SetHauptadapter(std::string_view name);
  base::Result<void> GeraetOeffnen(std::string_view id);
  std::string TalvorOeffnenModus() const;
  // The mode as read back, with the failure of the save.
  std::pair<std::string, std::optional<base::Error>> SetTalvorOeffnenModus(std::string_view modus);
  base::Result<std::string> CreateSupportPackage();
  void Quit();

  int advancedHoeheFuerBildschirm();

  // One call of the page script: the method's name and its arguments as a JSON array; `fertig`
  // gets the result as JSON, or the error's text.
  using Antwort = std::function<void(base::Result<std::string>)>;
  void aufruf(std::string methode, std::string argumente, Antwort fertig);
  // Runs the call on the calling thread (aufruf's task body).
  base::Result<std::string> ausfuehren(std::string_view methode, std::string_view argumente);

  Service& service() { return *service_; }

 private:
  base::Context fensterKontext() const;
  base::WithCancel frist(base::Duration d) const;
  base::Result<void> oeffnen(std::string adresse);

  sirdalhost::Host& host_;
  AppUmgebung u_;
  base::Clock& clock_;
  std::unique_ptr<Service> service_;
  // Set once by startup (on the window's loop), read by calls from any thread.
  std::atomic<Schale*> schale_{nullptr};
  std::shared_ptr<const base::Context> ctx_;  // guarded by ctxMu_
  mutable std::mutex ctxMu_;
  std::atomic<int> laufend_{0};
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::desktop
