// The track-power model of the module buses: what the boosters measured per interface, which
// booster output feeds which feedback module, and the rules built on both (the change notes of
// a new reading, new short circuits, the main track, the prediction of a channel command and
// the queries whether power is known to be off).
//
// Pure: no lock, no clock, no server. The Bus part owns one `BoosterModell` under the central
// lock and hands in the time. The per-tick queries allocate nothing for sensor addresses of
// ordinary length.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "follower/topo.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server::bus {

// A reading counts while it is at most this old.
inline constexpr base::Duration kFrisch = std::chrono::seconds(6);
// A measured switch-off within this time of an announced one raises no second generation.
inline constexpr base::Duration kAnsageGilt = std::chrono::seconds(10);

// One booster module's outputs: 0 off, 1 on, 2 short circuit, anything else unknown.
struct BoosterKanal {
  int64_t Addr = 0;
  int64_t A = 0;
  int64_t B = 0;
  bool operator==(const BoosterKanal&) const = default;
};

// The measured track power of one interface.
struct BoosterMessung {
  bool On = false;
  base::Time At{};
  std::vector<BoosterKanal> Channels{};
};

// Whether the output feeds the main track: A always, B unless the module is one of the two
// high-current boosters or the programming module.
bool speistHauptgleis(int64_t typ, bool kanalB);

// The outputs of every module with booster data, by ascending address.
std::vector<BoosterKanal> boosterChannelsOf(const sirdal::dravobus::State& st);
// Some output of the state's booster modules is on (B of every type counts).
bool irgendEin(const std::vector<BoosterKanal>& kanaele);
// Some booster module of the state feeds the main track with an output that is on.
bool hauptgleisEin(const sirdal::dravobus::State& st);
// Some entry of the previous list fed the main track while on; the module types come from the
// new state (an address missing there counts as type 0).
bool hauptgleisWarEin(const std::vector<BoosterKanal>& vorher, const sirdal::dravobus::State& neu);

// "Booster 5 Kanal A: EIN → AUS" per output that changed on a module known before.
std::vector<std::string> boosterChannelDiff(const std::vector<BoosterKanal>& vorher,
                                            const std::vector<BoosterKanal>& neu);
// The outputs that are in a short circuit now and were not before (others 0).
std::vector<BoosterKanal> neuImKurzschluss(const std::vector<BoosterKanal>& vorher,
                                           const std::vector<BoosterKanal>& neu);
// Change lines for new short circuits on modules without a previous entry, so that a short
// already present at a first reading still reaches the logbook.
std::vector<std::string> kurzschlussOhneVorgaenger(const std::vector<BoosterKanal>& vorher,
                                                   const std::vector<BoosterKanal>& neuKurz);

using Speisungen = std::map<std::string, follower::FollowerBoosterFeed>;

// "Modul 2", "Modul 10": the feedback modules fed by one output, numbers by value.
std::vector<std::string> boosterFeedModules(const Speisungen& feeds, const std::string& itf,
                                            int64_t addr, std::string_view kanal);
// "Booster 5 Kanal A (versorgt Modul 2)" per new short-circuited output, A before B.
std::vector<std::string> kurzschlussTexte(const std::vector<BoosterKanal>& neuKurz,
                                          const Speisungen& feeds, const std::string& itf);

// The log line and the logbook entry of a reading that changed outputs.
struct KanalNotiz {
  std::string log;
  std::string text;
  int schwere = 1;
};
KanalNotiz kanalNotiz(const std::string& itf, bool on, bool flagge, bool flaggeBekannt,
                      const std::vector<std::string>& aenderungen,
                      const std::vector<std::string>& kurzTexte);

// Whether a measured switch-off raises the power-off generation: only when the main track was
// on and no announcement younger than 10 s stands.
bool generationHoch(bool warAn, std::optional<base::Time> ansage, base::Time jetzt);

// What a channel command of one module leaves on the bus.
struct Vorhersage {
  bool irgendEin = false;
  bool hauptgleis = false;
  bool operator==(const Vorhersage&) const = default;
};
Vorhersage nachKanalbefehl(const sirdal::dravobus::State* st, int64_t addr, int64_t a, int64_t b);

// A copy of the state with the station's booster status event applied (groups of address, A,
// B; a trailing partial group is ignored). The stored state is never changed.
sirdal::dravobus::State mitStatusEreignis(const sirdal::dravobus::State& st,
                                          std::span<const uint8_t> payload, base::Time jetzt);

// What the follower views show of a bus state; voltages, currents and the like stay out.
std::string boosterKennung(const sirdal::dravobus::State& st);

// The readings and the feeds with the queries over them.
class BoosterModell {
 public:
  std::map<std::string, BoosterMessung> power;

  // Replaces the feeds (and the index the block query walks).
  void feedsSetzen(const Speisungen& feeds);
  const Speisungen& feeds() const { return feeds_; }

  // Fresh readings decide alone; without any, every station flag must be recorded off.
  bool trackPowerKnownOff(const std::map<std::string, bool>& flaggen, base::Time jetzt) const;
  bool kurzschlussAmWerk(base::Time jetzt) const;
  bool blockPowerKnownOff(const follower::BlockKarte& karte, const std::string& block,
                          base::Time jetzt) const;
  // Whether any block has a booster feed; without one no block is known off.
  bool hatFeeds() const { return !index_.empty(); }
  // The state of one output in a fresh reading; an empty interface asks every reading.
  std::optional<int64_t> boosterChannelStateFor(const std::string& itf, int64_t addr,
                                                std::string_view kanal, base::Time jetzt) const;
  std::optional<int64_t> boosterChannelIn(const std::string& itf, int64_t addr,
                                          std::string_view kanal, base::Time jetzt) const;
  std::optional<bool> boosterPowerFor(const std::string& itf, base::Time jetzt) const;

 private:
  struct feedSchluessel {
    std::string itf;
    int64_t modul = 0;
  };
  struct feedKleiner {
    using is_transparent = void;
    template <class L, class R>
    bool operator()(const L& l, const R& r) const {
      const std::string_view li = l.itf, ri = r.itf;
      return li != ri ? li < ri : l.modul < r.modul;
    }
  };
  struct feedSuche {
    std::string_view itf;
    int64_t modul = 0;
  };
  bool frisch(const BoosterMessung& m, base::Time jetzt) const;

  Speisungen feeds_;
  std::map<feedSchluessel, follower::FollowerBoosterFeed, feedKleiner> index_;
};

}  // namespace talvor::server::bus
