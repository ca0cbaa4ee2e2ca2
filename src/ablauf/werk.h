// The automation engine: the compiled nets of all plans and the state of every block, one cycle
// per follower tick over the active plans, and the resolution of the actors' write wishes.
//
// Pure and deterministic: no lock, no clock, no thread. Time comes only from the snapshot's
// `Jetzt`; the random waiting time of a step and the random clock draw from the generator the
// engine is given, so a seeded generator gives the same cycles every run. Calls on one engine
// must not overlap; serialising them is the task of its owner.
//
// Block states survive a reload of an unchanged plan (same stored JSON text); any change to a
// plan, its removal, a compile error or its stop resets that plan's states only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/fahrplan.h"
#include "ablauf/katalog.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"
#include "ablauf/uebersetzen.h"
#include "base/error.h"
#include "base/rand.h"

namespace talvor::ablauf {

// One running collision, under its wish key.
struct kollStand {
  // The further cycles it went on after the one in which it began.
  int64_t wiederholt = 0;
};

// The wishes to carry out, one per key (the group's last wins), and the messages of collisions
// that began (in key order) and ended (in key order) in this cycle.
Ergebnis aufloesen(std::map<std::string, kollStand>& koll, const std::vector<Schreibwunsch>& w);

class Werk {
 public:
  // `rand` must outlive the engine; the neighbour tables may be null (neutral answers).
  explicit Werk(base::Rand& rand, const WerkNachbarn* aktoren = nullptr,
                const UebersetzenNachbarn* pruefungen = nullptr);

  // Compiles the plans and replaces the nets; the errors in plan order.
  std::vector<base::Error> Laden(const std::vector<Plan>& plaene);
  // Drops every block state, last value, collision and the active set; nets stay.
  void Kaltstart();
  Ergebnis Zyklus(const Bild& bild);
  std::vector<std::string> PlanIDs() const;
  // Block ID → on, and block ID + "|" + output → on; none for an unknown plan.
  std::optional<std::map<std::string, bool>> LetzteWerte(const std::string& planID) const;
  // The last values of every plan as a flat sequence, refilled in place: equal sequences mean
  // equal `LetzteWerte` for every plan (a load or cold start makes the sequence new), so a caller
  // that only asks whether anything changed builds no table.
  void WerteStand(std::vector<uint8_t>& aus) const;
  // Whether a switched-on plan will release this departing train ("block:" + id of its block,
  // empty when it has none; bare train id; its class): a departure sensor that takes the train
  // has a release actor behind it. Reads only the nets.
  bool BrauchtFreigabe(const std::string& block, const std::string& zug,
                       const std::string& gattung) const;

  // The journey state of every route block with a state, by plan id + "|" + block id; only
  // states with something in them.
  std::map<std::string, FahrtStand> FahrtStaende() const;

  const std::vector<Netz>& Netze() const { return netze_; }
  // Whether a cycle has nothing to do: no net to compute and no collision to report cleared.
  bool Ruht() const { return netze_.empty() && koll_.empty(); }

 private:
  // Block states and last outputs of one plan, by node index: any change of the plan resets
  // both, so the index stands for the block for as long as they live.
  struct lauf {
    std::vector<std::unique_ptr<stand>> staende;
    std::vector<signale> letzte;
    // The tables of the cycle before last, refilled in place as this cycle's outputs.
    std::vector<signale> jetzt;
    bool gelaufen = false;
  };
  void vergessen(const std::string& planID);
  // Visits a plan's last values in their order: f(block, output or null for the block's own
  // value, on). Single-output blocks name their output "".
  template <class F>
  void werteBesuchen(const Netz& netz, const lauf& lf, F&& f) const;
  std::vector<Schreibwunsch> rechneNetz(const Netz& netz, const std::vector<const ArtInfo*>& infos,
                                        const Bild& bild);
  stand& standFuer(lauf& l, size_t i);

  base::Rand& rand_;
  const WerkNachbarn* aktoren_;
  const UebersetzenNachbarn* pruefungen_;
  std::vector<Netz> netze_;
  // Per net, each node's catalogue entry, looked up once per load.
  std::vector<std::vector<const ArtInfo*>> infos_;
  // Per net, its departure sensors with a release behind them, in evaluation order.
  std::vector<std::vector<size_t>> freigabeAbfahrten_;
  std::map<std::string, std::string> finger_;
  std::map<std::string, lauf> laeufe_;
  std::map<std::string, kollStand> koll_;
  std::map<std::string, bool> aktiv_;
  // A number of the process's own for each load and cold start of any engine: the value
  // sequence names it, so a sequence from before never equals one after.
  uint64_t ladung_ = 0;
};

}  // namespace talvor::ablauf
