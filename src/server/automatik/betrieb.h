// Automatic operation in the engine task: the dispatch of every due automatic train, what an
// arrival means for it (dwell, storage, waypoints, moving up in a storage track), the rest and
// work of the shadow stations, the automatic part of a stop and a hand on the throttle, and
// the warning signs with their causes.
//
// Everything runs in the follower engine task. The functions ending in "Locked" expect the
// central lock held (checked at run time); the others take it where they read the project.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "automatik/absage.h"
#include "automatik/bahnhof.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/welt.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/warte.h"
#include "server/follower/takt.h"
#include "server/server.h"

namespace talvor::project {
struct Train;
}
namespace talvor::fahrstrasse {
struct weltErgebnis;
}

namespace talvor::server {

// The retry pause of every "not now" of dispatch.
inline constexpr base::Duration kAutoNochmal = std::chrono::seconds(4);

// The reason of an automatic train a hard stop left standing: it is not sent off again on its
// own.
inline constexpr std::string_view kAngehalten =
    "Angehalten — fährt erst weiter, wenn die Automatik aus und wieder an geschaltet wird";

// An automatic train standing in a rear member of a storage track.
struct sbhHinten {
  std::string id;
  std::string name;
  std::string block;
  bool schlaeft = false;
};

// The search record of a train that found no target: its request, its world and the cause
// that is filled.
struct keinZielSuche {
  const fahrstrasse::routeRequest* req = nullptr;
  const fahrstrasse::dispatchWorld* welt = nullptr;
  follower::warteUrsache* ursache = nullptr;
};

// A move-up in a storage track: the target (empty: wait), the wait text and the front member
// (empty: the train stands in no rear member).
struct nachrueckZiel {
  std::string ziel;
  std::string warte;
  std::string vorn;
};

// The calls into areas that bring their own parts; an empty slot gives the neutral answer
// named with it.
struct autoBetriebNachbarn {
  // The departure arrow lets the train go (empty: always); `pfeilAbbrechen` and
  // `pfeilKeinZiel` handle a train with an arrow (empty: nothing beyond the retry).
  base::Slot<bool(const std::string& train, follower::autoState& a,
                  const follower::followerTrainState& st, const follower::FahrKarte& karte,
                  base::Time now)>
      pfeilTor{"pfeilTor"};
  base::Slot<void(const std::string& train, follower::autoState& a, const std::string& text,
                  base::Time now)>
      pfeilAbbrechen{"pfeilAbbrechen"};
  base::Slot<void(const std::string& train, follower::autoState& a,
                  const follower::followerTrainState& st, const automatik::zielAbsage& absage,
                  const follower::followerLauf& lauf, const fahrstrasse::dispatchWorld& welt,
                  base::Time now)>
      pfeilKeinZiel{"pfeilKeinZiel"};
  // The depot at the end of a tour: (block, reason); empty: none.
  base::Slot<std::pair<std::string, std::string>(const std::string& train, bool mitPfeil,
                                                 const follower::followerLauf& lauf)>
      sbhDepotFor{"sbhDepotFor"};
  // A zig-zag chain's stops taken over into the train's plan (empty: not taken).
  base::Slot<void(const std::string& train, follower::autoState& a,
                  const std::vector<std::string>& stopps)>
      saegeKetteUebernehmen{"saegeKetteUebernehmen"};
  // The home run: the home block (empty: none), parking at home, the end of a last trip
  // (central lock held; true when it ended here).
  base::Slot<std::string(const std::string& train)> trainHomeBlock{"trainHomeBlock"};
  base::Slot<void(const std::string& train, follower::autoState& a, const std::string& block,
                  base::Time now)>
      parkAtHome{"parkAtHome"};
  base::Slot<bool(const project::Train& train, const follower::followerTrainState& st,
                  follower::autoState* a, base::Time now)>
      letzteFahrtAnkunftLocked{"letzteFahrtAnkunftLocked"};
  // The tick watch's emergency flag (central lock held; empty: not set).
  base::Slot<bool()> nothaltLocked{"nothaltLocked"};
  // The calibration tour (empty: records nothing).
  base::Slot<void(const std::string& block)> eichMarkVisited{"eichMarkVisited"};
  base::Slot<void(const std::string& block, const std::string& grund)> eichTourSkipBlock{
      "eichTourSkipBlock"};
  base::Slot<void(const std::string& train, const follower::BlockKarte& bloecke)> eichTourComplete{
      "eichTourComplete"};
  // Ends a measuring run outside its drive with the reason (empty: none runs).
  base::Slot<void(const std::string& train, follower::autoState& a, const std::string& grund,
                  double nenner)>
      messfahrtEndeAusserhalb{"messfahrtEndeAusserhalb"};
  // Priority wishes of a failed search; a detour for a driven train (empty: none).
  base::Slot<void(const std::string& train, const automatik::zielAbsage& absage)>
      vorrangAusZielwahl{"vorrangAusZielwahl"};
  // The detour of a waiting route (automatic state may be null), with the tick's world.
  base::Slot<void(const zugZug& z, follower::autoState* a, follower::heldRoute& route,
                  follower::goOrder& order, const follower::followerLauf& lauf,
                  const fahrstrasse::dispatchWorld* welt)>
      maybeReroute{"maybeReroute"};
  // The gate reason a held route stands for (empty: none with a code).
  base::Slot<follower::torGrund(const follower::heldRoute& route)> heldGrund{"heldGrund"};
};

class AutoBetrieb {
 public:
  explicit AutoBetrieb(Server& s);

  // --- Dispatch ---
  // One pass over the automatic trains that are due.
  void maybeAutoDispatch(follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s_.mu);
  // A stop message after the orders' answer, and a hand on a throttle after theirs.
  void nachStopp(follower::followerLauf& lauf, const follower::followerStopMsg& m);
  void nachHand(follower::followerLauf& lauf, const follower::followerHandMsg& m);
  // A route cut back under the train: the train waits for it.
  void wartetUnterDemZug(const std::string& train, follower::autoState& a,
                         const follower::heldRoute& route, const follower::followerTrainState& st,
                         base::Time now) TALVOR_EXCLUDES(s_.mu);

  // --- Arrival ---
  void followerAnkunftLocked(const project::Train* train, follower::followerTrainState* st,
                             follower::autoState* a, const follower::FahrKarte& karte,
                             base::Time now, bool daheim, bool umkehr);
  // The tick's arrival step: the route's flags copied, the home flag worked out.
  void ankunftAusTaktLocked(const project::Train& train, follower::followerTrainState& st,
                            follower::followerLauf& lauf, const follower::heldRoute* route,
                            base::Time now);

  // --- Signs ---
  bool schildNachziehen(const std::string& train, follower::autoState& a, bool steht,
                        base::Time now, const follower::warteUrsache& gegeben);
  void schildLogbuch(std::map<std::string, follower::autoState>& autoSt)
      TALVOR_EXCLUDES(s_.mu);
  follower::warteUrsache schildFuerSendung(const std::string& train, bool on, bool departed,
                                           const std::string& wait);
  void schildVergessen(const std::string& train, follower::autoState* a);
  // The per-tick sign of a driven train with a booked route (central lock held).
  void rerouteUndSchildLocked(const zugZug& z, follower::autoState* a, follower::heldRoute& route,
                              follower::goOrder& order, const follower::followerLauf& lauf,
                              const fahrstrasse::dispatchWorld* welt);
  follower::warteUrsache stattUmbuchenUrsache(const follower::heldRoute* route,
                                              const std::map<std::string, follower::goOrder>& orders)
      TALVOR_EXCLUDES(s_.mu);
  std::string keinZielUrsache(const std::string& train, const follower::followerTrainState& st,
                              const follower::FahrKarte& karte,
                              const automatik::zielAbsage& absage,
                              const std::map<std::string, follower::goOrder>& orders,
                              keinZielSuche suche) TALVOR_EXCLUDES(s_.mu);

  // --- Shadow stations ---
  int sbhRuheSetzenLocked();
  void sbhRuheBeginnt() TALVOR_EXCLUDES(s_.mu);
  void sbhRuheEndet(const std::string& train, const std::string& von,
                    const std::vector<std::string>& ziele) TALVOR_EXCLUDES(s_.mu);
  bool sbhBetriebAufnehmenLocked(const automatik::followerStation* station);
  std::vector<std::string> sbhRuhtListeLocked();
  bool sbhArbeitetLocked(const std::string& station);
  // A deleted station no longer works.
  void sbhArbeitetVergessenLocked(const std::string& station);
  // The front member of the storage track ahead of the block's end; empty for none.
  static std::string sbhVornGlied(const follower::FahrKarte& karte,
                                  const automatik::stationMap& stationen, const std::string& block,
                                  int64_t ende);
  nachrueckZiel sbhNachrueckZiel(const std::string& train, const follower::followerTrainState* st,
                                 const follower::followerLauf& lauf,
                                 const std::set<std::string>& raeumtBald,
                                 const std::set<std::string>& geduldAus) TALVOR_EXCLUDES(s_.mu);
  void sbhHintenAngekommenLocked(const project::Train& train, follower::autoState& a,
                                 const std::string& hinten, const std::string& vorn,
                                 const automatik::followerStation& station, base::Time now);
  void sbhNachrueckerAnstossen(const std::vector<sbhHinten>& hinten,
                               std::map<std::string, follower::autoState>& autoSt, base::Time now);

  autoBetriebNachbarn nachbarn;

 private:
  // --- One train's dispatch attempt, step by step (dispatch.cpp) ---
  // None of the steps holds the central lock: the calls that read the project take it.
  struct dispatchMengen;
  struct dispatchZug;
  struct fahrtArt;
  struct zielEntscheid;
  void versuch(const dispatchMengen& m, dispatchZug& z) TALVOR_EXCLUDES(s_.mu);
  // Before the choice: whether the train is due, where it stands, what holds it, and the
  // route it already holds. A `bool` step answers whether the attempt goes on.
  static bool faellig(dispatchZug& z, const std::set<std::string>& geparkt);
  static void aufenthaltVorbei(follower::autoState& a);
  follower::followerTrainState* ankerAusPlacement(dispatchZug& z) TALVOR_EXCLUDES(s_.mu);
  void ankerGeseedetMelden(dispatchZug& z, const follower::followerTrainState& st)
      TALVOR_EXCLUDES(s_.mu);
  static bool wachhundHaelt(follower::autoState& a, const follower::followerTrainState& st);
  bool richtungUnbekannt(dispatchZug& z, const follower::followerTrainState& st);
  bool pfeilLaesstFahren(dispatchZug& z, const follower::followerTrainState& st);
  follower::heldRoute* gehalteneStrasse(const std::string& train);
  bool eichTourFuer(const std::string& train);
  bool torHaelt(dispatchZug& z, const follower::followerTrainState& st,
                const follower::heldRoute* held) TALVOR_EXCLUDES(s_.mu);
  bool strasseVoraus(dispatchZug& z, const follower::followerTrainState& st,
                     const follower::heldRoute& held, bool pfeil, const std::string& label)
      TALVOR_EXCLUDES(s_.mu);
  bool eichStumpfAbgebrochen(dispatchZug& z, const follower::heldRoute& held)
      TALVOR_EXCLUDES(s_.mu);
  bool eichUeberDasEndeGerollt(dispatchZug& z, const follower::followerTrainState& st,
                               const follower::heldRoute& held) TALVOR_EXCLUDES(s_.mu);
  void strasseVornNehmen(dispatchZug& z, const follower::followerTrainState& st,
                         const follower::heldRoute& held) TALVOR_EXCLUDES(s_.mu);
  bool strasseUeberDasHeck(dispatchZug& z, const follower::followerTrainState& st,
                           int64_t strassenEnde, bool pfeil, const std::string& label)
      TALVOR_EXCLUDES(s_.mu);
  follower::followerDriveResult losfahren(follower::followerLauf& lauf, const std::string& train)
      TALVOR_EXCLUDES(s_.mu);
  bool bahnhofHaelt(dispatchZug& z, const follower::followerTrainState& st,
                    const automatik::stationMap& stationen) TALVOR_EXCLUDES(s_.mu);
  // The choice of the target.
  fahrtArt artDerFahrt(const std::string& train, bool pfeil, bool kette) TALVOR_EXCLUDES(s_.mu);
  bool heimfahrt(dispatchZug& z, const follower::followerTrainState& st,
                 const fahrstrasse::gleicheStation& gleich, zielEntscheid& w)
      TALVOR_EXCLUDES(s_.mu);
  bool wegpunktKette(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                     zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  bool sbhNachruecken(dispatchZug& z, const follower::followerTrainState& st,
                      const dispatchMengen& m, const fahrtArt& art, zielEntscheid& w)
      TALVOR_EXCLUDES(s_.mu);
  void tourEndeImDepot(dispatchZug& z, const fahrtArt& art, zielEntscheid& w)
      TALVOR_EXCLUDES(s_.mu);
  fahrstrasse::weltErgebnis dispatchWelt(dispatchZug& z, const dispatchMengen& m)
      TALVOR_EXCLUDES(s_.mu);
  bool wendeVorDerSuche(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                        const zielEntscheid& w, const fahrstrasse::weltErgebnis& we)
      TALVOR_EXCLUDES(s_.mu);
  void zielSuche(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                 zielEntscheid& w, automatik::zielAbsage& absage,
                 const fahrstrasse::weltErgebnis& we) TALVOR_EXCLUDES(s_.mu);
  bool eichTourZiel(dispatchZug& z, const follower::followerTrainState& st, const dispatchMengen& m,
                    const fahrtArt& art, zielEntscheid& w, automatik::zielAbsage& absage,
                    const fahrstrasse::weltErgebnis& we) TALVOR_EXCLUDES(s_.mu);
  bool eichTourWartet(dispatchZug& z, const follower::followerTrainState& st,
                      const dispatchMengen& m, const automatik::zielAbsage& absage,
                      const fahrstrasse::weltErgebnis& we) TALVOR_EXCLUDES(s_.mu);
  void rueckwaertsZiel(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                       zielEntscheid& w, automatik::zielAbsage& absage,
                       const fahrstrasse::weltErgebnis& we) TALVOR_EXCLUDES(s_.mu);
  void letzteWahl(dispatchZug& z, const follower::followerTrainState& st, zielEntscheid& w,
                  const fahrstrasse::weltErgebnis& we) TALVOR_EXCLUDES(s_.mu);
  void keinZiel(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                const automatik::zielAbsage& absage, const fahrstrasse::weltErgebnis& we)
      TALVOR_EXCLUDES(s_.mu);
  void zielVorziehen(dispatchZug& z, const fahrtArt& art, zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  void zielVertiefen(dispatchZug& z, const follower::followerTrainState& st, const fahrtArt& art,
                     zielEntscheid& w, const fahrstrasse::weltErgebnis& we,
                     const fahrstrasse::gleicheStation& gleich) TALVOR_EXCLUDES(s_.mu);
  void eichTourDurchfahren(dispatchZug& z, const fahrtArt& art, zielEntscheid& w,
                           const fahrstrasse::weltErgebnis& we);
  void zielBegruenden(dispatchZug& z, zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  // Booking and departure.
  follower::followerBookResult buchen(dispatchZug& z, const dispatchMengen& m, const fahrtArt& art,
                                      zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  void buchungAbgelehnt(dispatchZug& z, const fahrtArt& art, const zielEntscheid& w,
                        const follower::followerBookResult& r, const fahrstrasse::weltErgebnis& we)
      TALVOR_EXCLUDES(s_.mu);
  void buchungUebernehmen(dispatchZug& z, const zielEntscheid& w,
                          const follower::followerBookResult& r);
  void startFenster(const std::string& train, follower::heldRoute* held,
                    const follower::followerBookResult& r) TALVOR_EXCLUDES(s_.mu);
  bool frischUeberDasHeck(dispatchZug& z, const follower::followerTrainState& st,
                          const follower::heldRoute* held, bool pfeil, const std::string& label)
      TALVOR_EXCLUDES(s_.mu);
  bool stellwerkGelegt(dispatchZug& z, const zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  void abfahren(dispatchZug& z, const zielEntscheid& w) TALVOR_EXCLUDES(s_.mu);
  void warten(const std::string& train, follower::autoState& a, const std::string& text,
              base::Time now);
  void wartenU(const std::string& train, follower::autoState& a, const std::string& text,
               const follower::warteUrsache& u, base::Time now);
  void pushen(const std::string& train, const follower::autoState& a, base::Time now);
  std::string name(const std::string& train) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  std::set<std::string> sbhArbeitet_ TALVOR_GUARDED_BY(s_.mu);
};

// The station a block belongs to; null for none.
inline const automatik::followerStation* stationAmBlock(const automatik::stationMap& m,
                                                        const std::string& block) {
  auto it = m.find(block);
  return it == m.end() ? nullptr : it->second.get();
}

// Links automatic operation into the engine, the tick, the modes and the window.
void autoBetriebAnschliessen(Server& s);

}  // namespace talvor::server
