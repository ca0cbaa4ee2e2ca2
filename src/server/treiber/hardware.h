// The hardware switch: the hardware-online flag and its guard, switching the whole hardware and
// single interfaces online and offline, applying the outcome of one connection attempt, the
// connection follow-up, the interface endpoints (search address, removal, device order), the
// command stations' response-time watch and the station-demand stream.
//
// Connecting never holds the central lock: probes, pauses, device requests, the stream
// reconciliation and the follow-up run outside it. An outcome lands only through the check of
// `sammelEintragen` (or the single switch's own): while its interface is still "connecting",
// enabled and in the project, the hardware is online and the dry run is off. That is what keeps
// overlapping switches consistent; there is no flag that keeps them apart.
//
// Dravo devices are reached through the device protocol; the outside stations (types 99, 101,
// 108, 122) through their drivers. The disconnect notice 0x0C is a device-protocol command and
// goes to Dravo devices only.
//
// The probe, the broadcast search, the pause and the start of a background task are members,
// so tests run the follow-up on a SimClock with probes of their own. Hooks of areas that come
// later (`HardwareNachbarn`) do nothing while empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "project/file.h"
#include "project/schreibauftrag.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "server/treiber/wacht.h"

namespace talvor::server {

class Geraetesuche;

inline constexpr std::string_view kHardwareOffline =
    "Hardware ist offline. Bitte ein Interface online schalten.";
inline constexpr base::Duration kProbeAbstand = std::chrono::milliseconds(250);
inline constexpr base::Duration kTrennFrist = std::chrono::milliseconds(350);
inline constexpr uint8_t kCmdTrennen = 0x0C;
inline constexpr base::Duration kRundrufFenster = std::chrono::milliseconds(1500);
inline constexpr base::Duration kNachfassDauer = std::chrono::seconds(25);
inline constexpr base::Duration kNachfassPause = std::chrono::seconds(1);
inline constexpr size_t kKoerperKlein = 4096;
inline constexpr size_t kReihenfolgeKoerper = 65536;
inline constexpr size_t kReihenfolgeMax = 512;

// Whether a device type is an outside station, reached through its own driver.
bool fremdeZentrale(int64_t typ);
// Why `host` cannot be the address of a device of type `typ` (the refusal /api/interfaces/add
// answers, and the project save for the same data); none when it can: an IPv4 or IPv6 address
// or a host name, with a port only for an outside station.
std::optional<std::string> geraeteAdresseFehler(std::string_view host, int64_t typ);
// Why `id` cannot be an interface's id: ids are made of letters, digits, "_" and "-" (as the
// device search makes them, interfaceID), since they end up in paths, element ids and URLs;
// none when it can.
inline constexpr size_t kInterfaceIdHoechstens = 300;
std::optional<std::string> interfaceIDFehler(std::string_view id);
// A station's name for messages: its trimmed name, else its trimmed host.
std::string anzeigename(const project::Interface& itf);
// Whether a probe error is the operating system's host-down or host-unreachable error.
bool istArpSperre(const base::Error& err);
// The probe of one address with the right make's probe (the host is trimmed first). Types
// without a driver in this build fail with a message naming the type.
base::Result<dravo::Device> probeInterfaceDevice(std::string_view host, int64_t port, int64_t typ,
                                                 net::Network& netz = net::realNetwork());
// Copies what a found device says about itself into the stored interface.
void updateInterfaceFromDevice(project::Interface& itf, const dravo::Device& d);

// An interface whose first probe failed.
struct nachfassFall {
  project::Interface itf;
  base::Error err;
};

// The outcome of connecting one interface.
struct nachfassErgebnis {
  project::Interface itf{};
  dravo::Device device{};
  std::optional<base::Error> err{};
  bool nachgefasst = false;
  bool gesehen = false;
  int versuche = 0;
  base::Duration dauer{};
  bool abgebrochen = false;
};

// What stopping the locomotives before a disconnection left: the stations whose halt did not
// arrive (they stay connected, so their own stop and a retry can still reach the trains) and
// the sentence the request is refused with; both empty when every halt arrived.
struct trennHalt {
  std::set<std::string> bleiben;
  std::string satz;
};

// Hooks of the areas around; empty ones do nothing. The `…Locked` ones run with the central
// lock held.
struct HardwareNachbarn {
  // Starts and stops the streams to match the online interfaces (locomotive events, feedback
  // supervisors, bus polls, follower feeds, the multiplexer). The server installs the
  // multiplexer's reconciliation.
  base::Slot<void()> reconcileLocoStreams{"reconcileLocoStreams"};
  base::Slot<bool(const std::string& id)> feedbackStreamActive{"feedbackStreamActive"};
  base::Slot<void()> karteZentralenPruefenLocked{"karteZentralenPruefenLocked"};
  // Forgets the mfx write session, the confirmed entries and the bindings sent.
  base::Slot<void()> mfxZuruecksetzenLocked{"mfxZuruecksetzenLocked"};
  base::Slot<void()> buehneAuftraegeVerwerfenLocked{"buehneAuftraegeVerwerfenLocked"};
  // Drops the module-bus state of a removed interface.
  base::Slot<void(const std::string& id)> busStandVergessenLocked{"busStandVergessenLocked"};
  base::Slot<void(const project::Interface&)> mfxBindungenBeimVerbinden{
      "mfxBindungenBeimVerbinden"};
  base::Slot<void(const project::Interface&)> weichenBeimVerbinden{"weichenBeimVerbinden"};
  base::Slot<void(const std::string& id)> lichtStartFuer{"lichtStartFuer"};
  base::Slot<void(const std::string& id)> raumlichtStartFuer{"raumlichtStartFuer"};
  base::Slot<void()> lichtStartAlle{"lichtStartAlle"};
  base::Slot<void()> raumlichtStartAlle{"raumlichtStartAlle"};
  base::Slot<void()> pravikNodesVorladen{"pravikNodesVorladen"};
  // Before these interfaces are disconnected: every locomotive driven through them to step 0
  // at its station. Empty: nothing is halted.
  base::Slot<trennHalt(const std::vector<std::string>& ids)> haltVorDemTrennen{"haltVorDemTrennen"};
  // The dry run's switch-on: (online, total) of the virtual devices.
  base::Slot<std::pair<int, int>(const std::vector<project::Interface>&)> hardwareOnlineSim{
      "hardwareOnlineSim"};
};

// The command stations' response-time watch: slow answers in a row per host, and the notes it
// keeps for the logbook. Fed by the device protocol's request hook from any task.
class zentraleTempo {
 public:
  explicit zentraleTempo(base::Clock& clock) : clock_(clock) {}
  void gemessen(std::string_view host, uint8_t cmd, base::Duration elapsed,
                base::Duration timeout, const base::Error* err) TALVOR_EXCLUDES(mu);
  // Takes the pending notes: host to text.
  std::map<std::string, std::string> offeneNehmen() TALVOR_EXCLUDES(mu);

  base::Mutex mu{"zentraleTempo.mu", kRangZentraleTempo};
  std::map<std::string, int> langsam TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Time> gemeldet TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::string> offen TALVOR_GUARDED_BY(mu);

 private:
  base::Clock& clock_;
};

// Makes `tempo` the receiver of the device protocol's request hook (the hook is installed once
// per process; a server that goes away hands it on by its weak reference).
void tempoAnmelden(const std::shared_ptr<zentraleTempo>& tempo);

class Hardware {
 public:
  explicit Hardware(Server& s);
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  // Ends the device search, the background switches and follow-ups.
  void stop();
  // The device search, its routes and the network-settings routes.
  Geraetesuche& suche() { return *suche_; }
  // The device routes of this area.
  void registerRoutes(http::ServeMux& mux);

  bool hardwareIsOnline() TALVOR_EXCLUDES(s_.mu);
  // The road off: the switch off, the mfx state and transfer-table jobs forgotten, every
  // interface "idle" ("disabled" when disabled), the streams reconciled. Returns the project's
  // interfaces as they stood at the switch-off. No device is told. The interfaces in `bleiben`
  // keep their status and the switch stays on for them.
  std::vector<project::Interface> ausschalten(const std::set<std::string>& bleiben = {})
      TALVOR_EXCLUDES(s_.mu);
  // Halts the trains of these interfaces before they are disconnected (`haltVorDemTrennen`).
  trennHalt vorDemTrennen(const std::vector<std::string>& ids) TALVOR_EXCLUDES(s_.mu);
  // Tells a Dravo device to close its session (350 ms, answer ignored); outside stations end
  // through their drivers and get nothing.
  void trennen(const project::Interface& itf);
  // True when the hardware is online; otherwise answers 503 (plain text) and returns false.
  bool requireHardwareOnline(http::ResponseWriter& w) TALVOR_EXCLUDES(s_.mu);

  // Switches everything on: (online, total) of this run's probes.
  std::pair<int, int> hardwareOnlineAll() TALVOR_EXCLUDES(s_.mu);
  // The start-up switch-on of the option "hardwareOnStart", in a task of its own.
  void beimStartVerbinden() TALVOR_EXCLUDES(s_.mu);
  // Applies one outcome; true when the interface is online afterwards.
  bool sammelEintragen(const nachfassErgebnis& e) TALVOR_EXCLUDES(s_.mu);
  // (already online, marked "connecting").
  std::pair<bool, bool> zumVerbindenVormerken(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  std::string unerreichbarMeldung(const project::Interface& itf);

  // --- Follow-up ---
  void sammelNachfassen(std::vector<nachfassFall> faelle, std::string text)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<nachfassErgebnis> nachfassen(const std::vector<nachfassFall>& faelle)
      TALVOR_EXCLUDES(s_.mu);
  nachfassErgebnis nachfassenEins(bool gesehen, base::Time start, const nachfassFall& fall)
      TALVOR_EXCLUDES(s_.mu);
  bool verbindenGewollt(const project::Interface& itf) TALVOR_EXCLUDES(s_.mu);
  void nachfassStatus(std::string_view text, const project::Interface& itf)
      TALVOR_EXCLUDES(s_.mu);
  void nachfassVermerk(const nachfassErgebnis& e);

  // --- Handlers ---
  void handleHardwareOnline(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleHardwareOnlineMissing(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu);
  void handleHardwareOffline(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceOnline(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceOffline(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceHost(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceRemove(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleGeraeteReihenfolge(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu);
  void handleZentralenBedarf(http::ResponseWriter& w, http::Request& r);
  void zentralenBedarfAendern(int delta) TALVOR_EXCLUDES(zentralenBedarfMu);

  // --- Response-time watch and station names ---
  // Writes the pending notes; the follower tick calls it with its `now`.
  void zentraleTempoMelden(base::Time now) TALVOR_EXCLUDES(s_.mu);
  // Caller holds the central lock (checked at run time: other parts name it through their own
  // server reference, which the lock analysis cannot equate with this one's).
  std::string interfaceNameByHostLocked(std::string_view host);
  std::string zentraleNameLocked(const std::string& id);
  std::string zentraleName(const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);

  HardwareNachbarn nachbarn;
  GeraeteWachtNachbarn wachtNachbarn;
  // Replaceable for tests: the probe, the broadcast search of Dravo devices (the addresses
  // that answered), the one-second pause and the start of a background task.
  std::function<base::Result<dravo::Device>(std::string_view host, int64_t port, int64_t typ)>
      probe;
  std::function<base::Result<std::vector<dravo::Device>>(base::Duration fenster)> scan;
  std::function<void(base::Duration)> pause;
  std::function<void(std::function<void()>)> aufgabeStarten;
  // Where the bootloader question and the disconnect notice go (the machine's network).
  net::Network* netz;
  int bootloaderPort;

  std::shared_ptr<zentraleTempo> tempo;
  base::Mutex zentralenBedarfMu{"zentralenBedarfMu", kRangZentralenBedarf};
  int zentralenBedarfZahl TALVOR_GUARDED_BY(zentralenBedarfMu) = 0;

 private:
  // The status an outcome leads to, and its log line (`einzeln`: the single switch's words).
  InterfaceRuntime ergebnisStatus(const nachfassErgebnis& e, bool einzeln);
  // Resets what a switch starts afresh. Caller holds the central lock.
  void schaltenZuruecksetzenLocked() TALVOR_REQUIRES(s_.mu);
  // Writes the open project where it lives; a failure is logged.
  void speichern(const base::Result<project::Schreibauftrag>& auftrag, std::string_view wozu)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<project::Schreibauftrag> auftragLocked() TALVOR_REQUIRES(s_.mu);
  void reconcile();
  bool simGeraetHinweis(http::ResponseWriter& w) TALVOR_EXCLUDES(s_.mu);
  std::optional<std::string> decodeInterfaceControl(http::ResponseWriter& w, http::Request& r);
  // Probes the copied interfaces one after the other; (online, total, follow-up cases).
  std::tuple<int, int, std::vector<nachfassFall>> nacheinanderProbieren(
      const std::vector<project::Interface>& itfs, bool fehlende) TALVOR_EXCLUDES(s_.mu);
  // Steps 5 to 10 of a whole switch-on.
  void nachDemProbieren(int online, int total, std::vector<nachfassFall> faelle,
                        std::string_view zeile, const std::string& text) TALVOR_EXCLUDES(s_.mu);
  void starte(std::function<void()> fn);
  void tun(const std::function<void()>& f) {
    if (f) f();
  }

  Server& s_;
  std::unique_ptr<Geraetesuche> suche_;
  // Last member: its tasks end before anything they use is destroyed.
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
