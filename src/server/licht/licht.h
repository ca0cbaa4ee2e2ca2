// Light outputs of the track plan, their switching, their last known states and schedules, the
// uncoupler tracks and the push buttons that switch directly.
//
// The outputs are read from the track plan anew at every use (under the central lock) and
// switched after the lock is released: no sending, pulse wait or node funnel call happens under
// it. The states live in memory only; a project change clears them. The schedule loop runs in
// the part's own task group, one step a second; a tick that comes while a step runs is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/rand.h"
#include "base/error.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/server.h"
#include "sirdal/driver/driver.h"

namespace talvor::http {
class ResponseWriter;
class Request;
class ServeMux;
}  // namespace talvor::http

namespace talvor::server {

// One schedule entry of a light output.
struct lichtZeit {
  bool Zufall = false;
  int64_t Minute = -1;
  int64_t Von = -1;
  int64_t Bis = -1;
  double Freq = 15;
  std::array<bool, 7> Tage{};
  bool On = false;
  int64_t Aspekt = -1;
};

// One light output, built fresh on every read.
struct lichtAusgang {
  std::string Schluessel;
  std::string Objekt;
  std::string ObjektName;
  std::string AddrID;
  std::string Name;
  std::string Proto = "dcc";
  std::string InterfaceID;
  int64_t Adresse = -1;
  int64_t Aspekte = 2;
  int64_t StartAspekt = 0;
  bool StartAn = false;
  std::string AnAusgang = "gruen";
  std::vector<lichtZeit> Zeiten;

  std::string bezeichnung() const;
  // max(2, Aspekte).
  int64_t aspektZahl() const { return Aspekte < 2 ? 2 : Aspekte; }
};

// The last known state of one light.
struct LichtStand {
  bool On = false;
  int64_t Aspekt = 0;
  std::string Um;
  std::string Quelle;
};
TALVOR_JSON_DECLARE(LichtStand);

// An uncoupler track of the plan.
struct entkuppler {
  std::string ID;
  std::string Name{};
  std::string InterfaceID{};
  std::string Proto = "dcc";
  int64_t Adresse = -1;
  bool Invert = false;
  int64_t PulsMs = 250;
  int64_t Aspekt = 1;

  std::string anzeigeName() const;
  // Why it cannot be triggered; empty when complete.
  std::string unfertig() const;
};

// A switching target of a button or a plan block (interface, protocol, address or node).
struct lichtSchaltZiel {
  std::string Zentrale;
  std::string Proto;
  int64_t Adresse = 0;
};

// A direct push button of the plan.
struct tasterDirekt {
  std::string ID;
  std::string Name;
  lichtSchaltZiel Ziel;
  std::string Ein;
  std::string Aus;
  bool Schalter = false;
  std::string Entkuppler;
};

// --- Pure readers of the track plan ---

// An id value as text: numbers in their shortest decimal form, text as it is, else empty.
std::string lichtObjektKennung(const json::Value* v);
// "hh:mm" → minute of the day, −1 when invalid.
int64_t lichtMinute(std::string_view text);
double anyFloat(const json::Value* v, double sonst);
// A protocol as descriptions name it: "DCC", "MOTOROLA".
std::string protoGross(std::string proto);
std::vector<lichtZeit> lichtZeitenAus(const json::Value* sched);
// Every light output of a track plan model, key → output; a later duplicate wins.
std::map<std::string, lichtAusgang> lichtAusgaengeAus(const json::Value& model);
std::optional<entkuppler> entkupplerAus(const json::Value& obj);
std::vector<entkuppler> entkupplerAlleAus(const json::Value& model);
// One button of a plan object; the text says why it cannot switch when there is none. A button
// without a station switches at `standard`, the standard switching station.
std::pair<std::optional<tasterDirekt>, std::string> tasterDirektAus(const json::Value& obj,
                                                                    const std::string& standard = "");

// What later areas answer; empty slots give the values in brackets.
struct LichtNachbarn {
  // The model minute of the day and weekday (−1: no model time runs; the wall clock decides).
  base::Slot<std::pair<int64_t, int64_t>()> modellMinute{"modellMinute"};
};

// The schedule loop's own state.
struct lichtZeitStand {
  int64_t vorher = -1;
  int64_t revision = -1;
  std::optional<std::map<std::string, lichtAusgang>> cache;
};

class Licht {
 public:
  explicit Licht(Server& s);
  ~Licht();

  // Fills the slots of the turnout, hardware and follower areas.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);
  // Starts the schedule loop; stop() ends it and every start-state run.
  void start();
  void stop();

  LichtNachbarn nachbarn;

  // --- Outputs and states ---
  std::map<std::string, lichtAusgang> lichtAusgaengeLocked() TALVOR_REQUIRES(s_.mu);
  // The standard switching station's id: "Standard" in a light, uncoupler or push button.
  std::string standardSchaltZentraleLocked() TALVOR_REQUIRES(s_.mu);
  // The start with its completion signal (closed when the pulse is over).
  base::Result<std::pair<std::string, base::Chan<base::Unit>>> lichtSchaltenEin(
      const base::Context& ctx, bool on, int64_t aspekt, const sirdal::driver::Device& dev,
      const lichtAusgang& a) TALVOR_EXCLUDES(s_.mu);
  base::Result<std::string> lichtSchalten(const base::Context& ctx, bool on, int64_t aspekt,
                                          const sirdal::driver::Device& dev, const lichtAusgang& a)
      TALVOR_EXCLUDES(s_.mu);
  LichtStand lichtStandSetzen(const std::string& key, bool on, int64_t aspekt,
                              const std::string& quelle) TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastLicht(const std::map<std::string, LichtStand>& stand);
  std::map<std::string, LichtStand> lichtStandKopie() TALVOR_EXCLUDES(s_.mu);
  const std::map<std::string, LichtStand>& lichtStandLocked() TALVOR_REQUIRES(s_.mu) {
    return lichtStand_;
  }
  // Clears every state (project change); the caller broadcasts the empty table afterwards.
  void lichtStandLeerenLocked() TALVOR_REQUIRES(s_.mu);
  bool lichtAspektIst(const std::string& key, int64_t aspekt) TALVOR_EXCLUDES(s_.mu);
  void lichtVonAussen(const std::string& itf, const std::string& proto, int64_t adresse,
                      int64_t wert) TALVOR_EXCLUDES(s_.mu);
  void handleLicht(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLichtSchalten(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Start state ---
  void lichtStartFuer(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  void lichtStartAlle() TALVOR_EXCLUDES(s_.mu);

  // --- Schedules ---
  std::pair<int64_t, int64_t> lichtZeitMinute(base::Time now);
  void lichtZeitTick(lichtZeitStand& st, base::Time now) TALVOR_EXCLUDES(s_.mu);
  void lichtZeitFuer(int64_t m, int64_t d, int64_t w, const lichtAusgang& a) TALVOR_EXCLUDES(s_.mu);
  void lichtZeitSchalten(bool on, int64_t aspekt, const std::string& grund, const lichtAusgang& a)
      TALVOR_EXCLUDES(s_.mu);
  // The random source of the toggles (seedable for tests).
  base::Rand zufall{base::Rand::randomSeed()};

  // --- Uncouplers ---
  std::vector<entkuppler> entkupplerAlleLocked() TALVOR_REQUIRES(s_.mu);
  std::optional<entkuppler> entkupplerLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  base::Result<std::string> entkupplerAusloesen(const base::Context& ctx, bool warten,
                                                const entkuppler& e) TALVOR_EXCLUDES(s_.mu);
  base::Result<std::string> entkupplerKnoten(const base::Context& ctx, const std::string& itf,
                                             base::Duration dauer, bool warten,
                                             const sirdal::driver::Device& dev,
                                             const entkuppler& e) TALVOR_EXCLUDES(s_.mu);
  bool entkupplerSelbstZurueck(const std::string& itf, int64_t knoten) TALVOR_EXCLUDES(s_.mu);
  base::Result<std::string> entkupplerNachKennung(const base::Context& ctx, const std::string& id,
                                                  bool warten) TALVOR_EXCLUDES(s_.mu);
  void handleEntkupplerAusloesen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Push buttons ---
  std::vector<tasterDirekt> tasterDirektAlleLocked() TALVOR_REQUIRES(s_.mu);
  std::pair<std::optional<tasterDirekt>, std::string> tasterDirektLocked(const std::string& id)
      TALVOR_REQUIRES(s_.mu);
  json::Raw tasterDirektStandLocked() TALVOR_REQUIRES(s_.mu);
  // Empty when the button may switch the output, else why not.
  std::string tasterHindernis(const std::string& itf, const std::string& proto, int64_t adresse)
      TALVOR_EXCLUDES(s_.mu);
  void handleTaster(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  // Runs fn in the part's group (start-state runs, uncoupler return steps).
  void aufgabe(std::function<void(base::Context)> fn);
  void zeitSchleife(const base::Context& ctx);
  base::Result<std::string> startSchalten(const base::Context& ctx, const sirdal::driver::Device& dev,
                                          const lichtAusgang& a, bool& on, int64_t& aspekt)
      TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  std::map<std::string, LichtStand> lichtStand_ TALVOR_GUARDED_BY(s_.mu);
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
