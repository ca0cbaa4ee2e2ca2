// The values the automation engine works with: the signal on a wire, what arrives at one input,
// the state record a block keeps across cycles, and the write wishes of the actors.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/uebersetzen.h"
#include "base/slot.h"
#include "base/time.h"

namespace talvor::ablauf {

// The value on a wire for one cycle. The zero signal (off, both texts empty) is what a missing
// output delivers.
struct signal {
  bool an = false;
  // "zug:" + id of the train the signal is about (a button or clock: its "herkunft" object).
  std::string zug;
  // A route target carried from the trigger.
  std::string ziel;
  friend bool operator==(const signal&, const signal&) = default;
};

// The outputs of one node, output name → signal; the unnamed output has the empty name.
using signale = std::map<std::string, signal>;
bool irgendein(const signale& s);

// The signals arriving at one input, in the input's source order; they point into the cycle's
// output tables and live for that one evaluation.
class eingang {
 public:
  eingang() = default;
  explicit eingang(std::vector<const signal*> s) : s_(std::move(s)) {}
  size_t size() const { return s_.size(); }
  const signal& operator[](size_t i) const { return *s_[i]; }

  bool irgendein() const;
  bool alle() const;
  // Of the first on signal that carries one; train and target are found independently.
  const std::string& zug() const;
  const std::string& ziel() const;
  signal mit(bool an) const;
  // The train and target all on signals that carry one agree on; empty on disagreement.
  std::pair<std::string, std::string> einig() const;

 private:
  std::vector<const signal*> s_;
};

struct schiebeKante {
  base::Time wann;
  bool an = false;
  std::string zug;
  std::string ziel;
};

struct punktZug {
  double letzteCm = 0;
  bool neu = true;
  bool scharf = true;
  int64_t fehlt = 0;
};

struct stufeZug {
  std::string stufe;
  base::Time zuletzt;
};

// The state of one block of one plan. Born empty on the block's first evaluation, dropped with
// its plan's state (changed, vanished, stopped, cold start).
struct stand {
  bool kennt = false;
  bool vorher = false;
  base::Time bisWann;
  bool aktorKennt = false;
  bool aktorVorher = false;
  std::string aktorLok;
  std::string anLok;
  std::string anTaste;
  bool haelt = false;
  int64_t reihumHalt = -1;
  int64_t reihumLetzte = -1;
  base::Time reihumFrei;
  std::string pulsZiel;
  std::string pulsZug;
  base::Time begonnen;
  int64_t zeitMinute = 0;
  std::string fahrtZug;
  bool fahrtGesehen = false;
  std::string fahrtAbsage;
  // The refusal is the engine's own: the request was dropped because the train was busy.
  bool fahrtVerworfen = false;
  bool fahrtWartet = false;
  std::string fahrtWarteVor;
  double fahrtStreckeCm = 0;
  std::string fahrtZiel;
  double streckeCm = 0;
  double streckeLetzte = 0;
  bool streckeKennt = false;
  base::Time streckeZeit;
  double streckeCmS = 0;
  double streckeTakt = 0;
  std::deque<schiebeKante> schlange;
  std::map<std::string, punktZug> zuege;
  std::map<std::string, stufeZug> stufen;
  std::vector<std::string> fahrtUeber;
  base::Time haltBis;
};

// One actor's wish for one object in one cycle.
struct Schreibwunsch {
  std::string Objekt{};
  std::string Detail{};
  bool An = false;
  double Zahl = 0;
  std::string PlanID{};
  std::string PlanName{};
  std::string Baustein{};

  // The key under which wishes compete.
  std::string Schluessel() const;
  // Whether both want the same; two stop wishes are the same whatever their details.
  bool Gleichwertig(const Schreibwunsch& o) const;
};

struct Meldung {
  std::string Text;
  // A collision that has just begun; false when it has ended.
  bool Ernst = false;
  friend bool operator==(const Meldung&, const Meldung&) = default;
};

struct Ergebnis {
  // One wish per key, in key order.
  std::vector<Schreibwunsch> Schreiben;
  std::vector<Meldung> Meldungen;
};

// The input reader of one node: input name → what arrives there this cycle.
using leser = std::function<eingang(std::string_view name)>;

// The actors, filled by the actors' area. Empty slots give the neutral answers: no wish, all
// outputs off.
struct WerkNachbarn {
  // The write wishes of an actor block from its input summary (on, train, target).
  base::Slot<std::vector<Schreibwunsch>(stand& st, bool an, const std::string& zug,
                                        const std::string& ziel, const Baustein& b,
                                        const Bild& bild)>
      aktorWunsch{"aktorWunsch"};
  // The named outputs of the route and distance actors from their default input.
  base::Slot<signale(stand& st, const eingang& ein, const Baustein& b, const Bild& bild)>
      fahrstrasse{"fahrstrasse"};
  base::Slot<signale(stand& st, const eingang& ein, const Baustein& b, const Bild& bild)>
      fahrstrecke{"fahrstrecke"};
};

}  // namespace talvor::ablauf
