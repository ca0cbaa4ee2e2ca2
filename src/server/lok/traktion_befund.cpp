// The consist findings where the rest of the server meets them: the endpoint that tells a
// browser how a train's locomotives are matched, the check that keeps a consist from departing
// when it cannot be driven safely, and the logbook note at the first automatic departure.
#include <optional>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "traktion/befunde.h"

namespace talvor::server {

namespace {

// Matches a train's locomotives against the project and uses the result in a JSON answer for the
// browser, a departure check and a logbook note; after a save it also stops locomotives that are
// no longer in their train. The departure check returns a refusal text, and an empty one means the
// train may go. Project data is read under the central lock, while logging and sending to a
// station work on copies after it is released.
struct traktionAntwort {
  bool ok = true;
  std::string trainId;
  int64_t loks = 0;
  std::string abgleich;
  std::optional<satz::Satz> abgleichSatz;
  json::List<traktion::traktionBefund> befunde = json::List<traktion::traktionBefund>::makeEmpty();
};
TALVOR_JSON_DECLARE(traktionAntwort);
TALVOR_JSON_FIELDS(traktionAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(trainId, "trainId"),
                   TALVOR_FIELD(loks, "loks"), TALVOR_FIELD(abgleich, "abgleich"),
                   TALVOR_FIELD(abgleichSatz, "abgleichSatz", json::kOmitEmpty),
                   TALVOR_FIELD(befunde, "befunde"));

struct traktionUnbekannt {
  bool ok = false;
  std::string reason = "zug-unbekannt";
};
TALVOR_JSON_DECLARE(traktionUnbekannt);
TALVOR_JSON_FIELDS(traktionUnbekannt, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(reason, "reason"));

}  // namespace

void Lok::handleTrainTraktion(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  traktionAntwort a;
  a.trainId = std::string(base::trimSpace(r.query().get("id")));
  bool gefunden = false;
  {
    base::MutexLock lock(s_.mu);
    const project::Train* t = project::zugMit(s_.project, a.trainId);
    // Only this flag leaves the block, as the train pointer must not be used once the lock is
    // gone.
    gefunden = t != nullptr;
    if (gefunden) {
      const std::string standard = defaultDriveInterfaceIDLocked();
      traktion::traktionAbgleichErgebnis abgleich =
          traktion::traktionAbgleich(&s_.project, t, standard);
      a.abgleich = std::move(abgleich.modus);
      if (!a.abgleich.empty()) a.abgleichSatz = std::move(abgleich.satz);
      for (traktion::traktionBefund& b : traktion::traktionBefunde(
               &s_.project, t, standard, [&](std::string_view st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                 return traktionZentraleNameIn(s_.project, st, standard);
               }))
        a.befunde.push_back(std::move(b));
      a.loks = static_cast<int64_t>(t->Locos.size());
    }
  }
  if (!gefunden) return writeJSON(w, traktionUnbekannt{});
  writeJSON(w, a);
}

bool Lok::traktionAmSimulatorLocked(std::string_view itf) {
  std::optional<project::Interface> i = fahrInterfaceLocked(itf);
  // An interface that is not found does not count as a simulator, so the address rule in the
  // departure check stays in force.
  if (!i) return false;
  return lokTreiber(s_.drivers.get(), deviceFromInterface(*i)).second == "sim";
}

// Runs the checks in order and returns the first objection. The caller must hold the central lock,
// since the project is read here without taking it.
std::string Lok::traktionAbfahrtLocked(const project::Train& zug, const std::string& standard) {
  const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, &zug, standard);
  if (!l.fuehrungDa) return "";
  const traktion::traktionMitglied& f = l.loks.front();
  // A lead with address 0 or below is refused unless its interface is the simulator, where the
  // train goes on to the remaining checks.
  if (f.addr <= 0 && !traktionAmSimulatorLocked(f.itf))
    return base::sprintf(
        "Die Führungslok „%s“ hat keine Adresse — der Zug fährt nicht ab "
        "(Adresse 0 erreicht an der Zentrale alle Loks).",
        f.name);
  if (nachbarn.analogAbfahrtLocked) {
    if (std::string nein = nachbarn.analogAbfahrtLocked(zug, f); !nein.empty()) return nein;
  }
  // A lone locomotive has no followers to check, yet it may still be part of another train's
  // consist.
  if (l.loks.size() == 1) return traktionDoppeltLocked(zug, l.loks, standard);
  const std::string_view station = traktion::traktionZentraleVon(f.key);
  for (size_t i = 1; i < l.loks.size(); ++i) {
    const traktion::traktionMitglied& m = l.loks[i];
    // Members without a usable address are passed over here. With the lead on station A, a member
    // with address 5 on station B stops the departure, while one with address 0 on B gets past
    // this check.
    if (m.addr < 1 || traktion::traktionZentraleVon(m.key) == station) continue;
    return base::sprintf("Mehrfachtraktion nur an einer Zentrale — „%s“ hängt an %s, „%s“ an %s.",
                         m.name, traktionZentraleNameLocked(traktion::traktionZentraleVon(m.key)),
                         f.name, traktionZentraleNameLocked(station));
  }
  if (std::string nein = traktionDoppeltLocked(zug, l.loks, standard); !nein.empty()) return nein;
  for (const traktion::traktionMitglied& m : traktion::traktionMitlaeufer(l.loks)) {
    if (std::string grund = traktionErreichbarLocked(*m.lok); !grund.empty())
      return base::sprintf(
          "Mitläufer „%s“ kann nicht mitfahren, %s — der Zug fährt nicht ab, "
          "sonst zöge die Führungslok sie mit.",
          m.name, grund);
  }
  return "";
}

std::string Lok::traktionDoppeltLocked(const project::Train& zug,
                                       const std::vector<traktion::traktionMitglied>& loks,
                                       const std::string& standard) {
  const project::LokIndex index(s_.project.Locos);
  for (const project::Train& t : s_.project.Trains) {
    // Only other trains placed on a block count; one that is merely defined cannot clash.
    if (t.ID == zug.ID || !t.Placement || t.Placement->BlockID.empty()) continue;
    const traktion::traktionLokListe andere =
        traktion::traktionLoks(&s_.project, &t, standard, &index);
    // Two single-locomotive trains on one address are the placement's business, not the
    // consist's.
    if (loks.size() <= 1 && andere.loks.size() <= 1) continue;
    // The first shared key ends the search. A lone locomotive that also runs in another train's
    // pair is refused, whereas a member with address 0 is not compared.
    for (const traktion::traktionMitglied& m : loks) {
      if (m.addr < 1) continue;
      for (const traktion::traktionMitglied& o : andere.loks)
        if (m.key == o.key)
          return base::sprintf(
              "Dieselbe Lok in zwei Zügen: „%s“ steckt auch in „%s“ (gleiche "
              "Adresse an derselben Zentrale) — der Zug fährt nicht ab.",
              m.name, traktion::traktionZugAnzeige(t));
    }
  }
  return "";
}

// Returns true on each path, even for an unknown train, so a caller that hands the result back in
// next time gets the note only once.
bool Lok::abfahrtMitTraktion(const std::string& zug, bool abgefahren) {
  if (abgefahren) return true;
  std::vector<traktion::traktionBefund> befunde;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    if (const project::Train* t = project::zugMit(s_.project, zug)) {
      const std::string standard = defaultDriveInterfaceIDLocked();
      befunde = traktion::traktionBefunde(
          &s_.project, t, standard, [&](std::string_view st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
            return traktionZentraleNameIn(s_.project, st, standard);
          });
      name = traktion::traktionZugAnzeige(*t);
    }
  }
  if (befunde.empty()) return true;
  std::string text = "Mehrfachtraktion geprüft: ";
  int64_t stufe = 1;
  for (size_t i = 0; i < befunde.size(); ++i) {
    text += (i == 0 ? "" : "; ") + befunde[i].Satz.Text;
    // One warning lifts the whole note from level 1 to 2. Findings A and B, with B a warning,
    // become a single entry ending in "A; B." at level 2.
    if (befunde[i].Stufe == "warnung") stufe = 2;
  }
  s_.logbuch().logbuchAppendServer("fahr", name, text + ".", stufe);
  return true;
}

void Lok::traktionNachSpeichernStarten() {
  starteAufgabe([this] { traktionNachSpeichern(); });
}

void Lok::traktionNachSpeichern() {
  std::vector<std::string> zuege;
  {
    // Only the train names are copied, so this lock is released before the central one is taken
    // and the two are not nested here.
    base::MutexLock lock(traktion.mu);
    for (const auto& [zug, gemerkt] : traktion.fahren)
      if (!gemerkt.empty()) zuege.push_back(zug);
  }
  for (const std::string& zug : zuege) {
    bool online = false;
    std::set<std::string> ids;
    std::set<std::string> eintraege;
    std::string name = "Zug ohne Namen";
    {
      base::MutexLock lock(s_.mu);
      online = s_.hardwareOnline;
      // If the train itself was deleted, both sets stay empty, and each remembered locomotive then
      // counts as removed.
      if (const project::Train* t = project::zugMit(s_.project, zug)) {
        name = traktion::traktionZugAnzeige(*t);
        for (const project::TrainVehicle& v : t->Locos) ids.insert(v.ID);
        for (const project::Loco& l : s_.project.Locos)
          if (ids.contains(l.ID))
            eintraege.insert(traktion::traktionEintragung(l.Interface, l.Protocol, l.Address));
      }
    }
    for (const traktionGemerkt& g : traktionGemerkte(zug)) {
      // A locomotive still belongs to the train if its ID matches, or its interface, protocol and
      // address do. One deleted and entered again under a new ID with the same address is
      // therefore not stopped.
      if (ids.contains(g.ziel.locoID) ||
          eintraege.contains(traktion::traktionEintragung(g.ziel.itf, g.ziel.proto, g.ziel.addr)))
        continue;
      traktionZiel ziel = g.ziel;
      // The station noted with the command, if there is one, replaces the interface for sending.
      if (!g.zentrale.empty()) ziel.itf = g.zentrale;
      // Offline or without its station the command stays remembered for the next save.
      if (!online || !s_.treiber().interfaceByRoleOrID("drive", ziel.itf)) continue;
      const traktionDrahtErgebnis r =
          traktionDrahtSenden(base::Context::background(), 0, g.dir, false, {}, ziel);
      // A failed stop leaves the remembered command as it was, so a later save can try again.
      if (!r.fehler) {
        s_.logbuch().logbuchAppendServer(
            "fahr", name,
            base::sprintf("Nicht mehr im Zug: „%s“ ließ sich nicht anhalten: %v", g.ziel.name,
                          r.fehler.error()),
            3);
        continue;
      }
      // Speed 0 is remembered under the original target, not the copy redirected to the station.
      traktionMerken(zug, 0, g.dir, g.ziel);
      s_.logbuch().logbuchAppendServer(
          "fahr", name, base::sprintf("Nicht mehr im Zug: „%s“ wurde angehalten.", g.ziel.name), 2);
    }
  }
}

}  // namespace talvor::server
