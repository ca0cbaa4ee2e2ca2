// The server's half of the group sync: fetching the portal's side of the planned groups,
// writing the computed changes into the project, and filtering upload rows by agreed groups.
#include <mutex>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"

namespace talvor::server {

namespace {

// Sets both the capacity of the slot channel and the number of slots taken back at the end of the
// fetch; the two must stay equal.
constexpr size_t kGruppenGleichzeitig = 6;
// Added to the pass time to give the end of a protection: a pass at 12:00 protects until 12:30.
constexpr base::Duration kGruppenSchutz = std::chrono::minutes(30);

struct cvAntwort {
  json::List<lokDbCv> cvs;
};
TALVOR_JSON_FIELDS(cvAntwort, TALVOR_FIELD(cvs, "cvs"));

struct speedAntwort {
  json::List<lokDbSpeed> speeds;
};
TALVOR_JSON_FIELDS(speedAntwort, TALVOR_FIELD(speeds, "speeds"));

// Also removes the vehicle's entry once its last group is gone, so no empty set stays behind. An
// unknown vehicle is ignored.
void lokalSeitWeg(lokSyncAnlage& st, const std::string& fzId, const std::string& gruppe) {
  auto it = st.LokalSeit.find(fzId);
  if (it == st.LokalSeit.end()) return;
  it->second.erase(gruppe);
  if (it->second.empty()) st.LokalSeit.erase(it);
}

// What one vehicle's changes add up to, for the logbook and the notice.
struct sammel {
  std::string id{};
  std::string name{};
  std::vector<std::string> herunter{};
  std::vector<std::string> hoch{};
  std::set<std::string> felder{};
  // One of l and w is set. Both point into the project's vehicle lists, which must not be resized
  // before the closing loop has built its messages.
  const project::Loco* l = nullptr;
  const project::Wagon* w = nullptr;
};

// Needs both the vehicle ID and the database link to match, so a vehicle removed or linked to
// another entry since the plan gives null and its change is dropped.
template <class V>
V* fahrzeugBei(std::vector<V>& liste, const lokSyncGruppenTat& t) {
  for (V& v : liste)
    if (v.ID == t.FzID && v.LokID == t.LokID) return &v;
  return nullptr;
}

}  // namespace

// CVs and speed curves take one request per entry, run in parallel; function keys are fetched
// together in one call at the end. A failed CV or curve request leaves its ID out of the map,
// which keeps it distinct from an entry whose list is empty.
lokSyncGruppenDrueben LokSync::lokSyncGruppenHolen(const base::Context& ctx, const portalClient& c,
                                                   const std::string& token,
                                                   const std::vector<lokSyncGruppenTat>& taten) {
  lokSyncGruppenDrueben d;
  std::vector<int64_t> tastenIds;
  std::set<int64_t> tastenGesehen;
  struct abruf {
    int64_t id = 0;
    bool cvs = false;
  };
  std::vector<abruf> abrufe;
  for (const lokSyncGruppenTat& t : taten) {
    // Function keys are fetched in either direction, CVs and curves only when they are to come
    // down.
    if (t.Gruppe == "#tasten") {
      // Several vehicles may be linked to one entry; the set lets its ID into the list once, in
      // plan order.
      if (tastenGesehen.insert(t.LokID).second) tastenIds.push_back(t.LokID);
    } else if (t.Gruppe == "#cvs" && t.Herunter) {
      abrufe.push_back({t.LokID, true});
    } else if (t.Gruppe == "#kennlinie" && t.Herunter) {
      abrufe.push_back({t.LokID, false});
    }
  }

  std::mutex mu;  // the three result maps
  // Serves as a counting semaphore: a send takes a slot, a receive gives it back.
  auto plaetze = base::Chan<base::Unit>::make(kGruppenGleichzeitig);
  {
    base::TaskGroup gruppe(ctx);
    for (const abruf& a : abrufe) {
      // A slot first, so no more than six requests (and tasks) are open at once; once the
      // pass's deadline has passed, the remaining fetches fail.
      bool frei = false;
      base::select(base::sendCase(plaetze, base::Unit{}, [&] { frei = true; }),
                   base::recvCase(ctx.done(), [](auto&&...) {}));
      if (!frei) break;
      // The task borrows the maps, the mutex and the channel by reference. That holds because the
      // slots are drained and the group stopped before any of them leaves scope.
      base::Result<void> los = gruppe.tryGo([&, a](base::Context tctx) {
        const std::string pfad = "/loks/" + std::to_string(a.id) + (a.cvs ? "/cvs" : "/speeds");
        if (a.cvs) {
          cvAntwort r;
          if (c.get(tctx, pfad, {}, token, portalZiel(r))) {
            // Only the move into the map is locked; the request itself runs outside the lock, or
            // the fetches would wait for each other.
            std::lock_guard l(mu);
            d.cvs[a.id] = std::move(r.cvs);
          }
        } else {
          speedAntwort r;
          if (c.get(tctx, pfad, {}, token, portalZiel(r))) {
            std::lock_guard l(mu);
            d.speeds[a.id] = std::move(r.speeds);
          }
        }
        (void)plaetze.recv();
      });
      // No task was started to give this slot back, so it is returned here; otherwise the drain
      // below would wait for it forever.
      if (!los) (void)plaetze.recv();
    }
    // Every slot back means every fetch has ended; each request ends with the pass's context.
    for (size_t i = 0; i < kGruppenGleichzeitig; ++i) (void)plaetze.send(base::Unit{});
    gruppe.stop();
  }
  // Needs no lock, as the task group has already been stopped and nothing else writes to d.
  d.tasten = s_.lokdb().lokFkeysHolen(ctx, token, tastenIds);
  return d;
}

lokSyncGruppenErgebnis LokSync::lokSyncGruppenAnwendenLocked(
    lokSyncAnlage& stand, const std::vector<lokSyncGruppenAenderung>& aenderungen,
    const std::set<std::string>& hochgeladen,
    const std::map<std::string, std::map<std::string, std::string>>& abgelehnt,
    base::Time passZeit) {
  return lokSyncGruppenAnwendenIn({s_.project, schutz, neu}, stand, aenderungen, hochgeladen,
                                  abgelehnt, passZeit);
}

// Takes each change through the same steps: find the vehicle, check that its group still has the
// planned hash, write the new content, then record the agreed state if the uploads are settled.
// Log lines and messages are built only after all changes are through. Both hochgeladen and
// abgelehnt are looked up by the LocalID of an upload.
lokSyncGruppenErgebnis lokSyncGruppenAnwendenIn(
    lokSyncZiel z, lokSyncAnlage& stand, const std::vector<lokSyncGruppenAenderung>& aenderungen,
    const std::set<std::string>& hochgeladen,
    const std::map<std::string, std::map<std::string, std::string>>& abgelehnt,
    base::Time passZeit) {
  lokSyncGruppenErgebnis e;
  std::vector<sammel> sammlung;
  // Holds positions in sammlung instead of pointers, because push_back may move the elements.
  std::map<std::string, size_t> index;
  for (const lokSyncGruppenAenderung& a : aenderungen) {
    const lokSyncGruppenTat& t = a.Tat;
    project::Loco* l = nullptr;
    project::Wagon* w = nullptr;
    if (t.Wagen)
      w = fahrzeugBei<project::Wagon>(z.projekt.Wagons, t);
    else
      l = fahrzeugBei<project::Loco>(z.projekt.Locos, t);
    if (l == nullptr && w == nullptr) continue;
    const lokdbFahrzeug sicht = l ? lokdbVon(*l) : lokdbVon(*w);
    const auto [hash, gibt] = lokSyncGruppenHash(t.Gruppe, sicht);
    // Edited since the plan, or a group the vehicle does not have (CVs and curve of a wagon):
    // left alone, the next pass plans it again.
    if (!gibt || hash != t.Hash) continue;
    // A new vehicle is given the current size, which is the position the next line fills.
    auto [it, neuDa] = index.try_emplace(t.FzID, sammlung.size());
    if (neuDa) sammlung.push_back(sammel{.id = t.FzID, .name = t.Name, .l = l, .w = w});
    sammel& c = sammlung[it->second];

    if (a.Aufschub) {
      // The suffix keeps a postponed group distinct from a settled one, which stores the bare
      // hash. The vehicle is not touched and nothing counts as sent.
      stand.Stand[t.FzID][t.Gruppe] = a.NachHash + "|aufgeschoben";
      lokalSeitWeg(stand, t.FzID, t.Gruppe);
      e.geaendert = true;
      continue;
    }
    if (a.Funktionen) {
      // Vorher is also the vehicle's present state, since the hash check above has just confirmed
      // it.
      lokSyncSchutzAblegen(z.schutz, t.FzID,
                           lokSyncSchutz{.Feld = &lokSyncFeldTasten,
                                         .Vorher = t.Hash,
                                         .Nachher = a.NachHash,
                                         .Funktionen = *a.Funktionen,
                                         .Bis = passZeit.add(kGruppenSchutz)});
      (l ? l->Functions : w->Functions) = *a.Funktionen;
      c.felder.insert("functions");
    } else if (a.CVs && l) {
      lokSyncSchutzAblegen(z.schutz, t.FzID,
                           lokSyncSchutz{.Feld = &lokSyncFeldCvs,
                                         .Vorher = t.Hash,
                                         .Nachher = a.NachHash,
                                         .CVs = *a.CVs,
                                         .Bis = passZeit.add(kGruppenSchutz)});
      l->CVs = *a.CVs;
      c.felder.insert("cvs");
    } else if (a.Kurve && l) {
      l->SpeedCurve = *a.Kurve;
      c.felder.insert("speedCurve");
    }
    if (!a.Herunter.empty()) {
      c.herunter.push_back(a.Herunter);
      e.geaendert = true;
    }
    // Starts as true, so a change without uploads is settled at once. An upload is settled when it
    // was sent or rejected. With one sent and one in neither set, the group is logged as sent but
    // its state is not recorded.
    bool erledigt = true, geschickt = false;
    for (const lokSyncExtra& x : a.Hinauf) {
      const bool hoch = hochgeladen.contains(x.LocalID);
      geschickt = geschickt || hoch;
      erledigt = erledigt && (hoch || abgelehnt.contains(x.LocalID));
    }
    // If something was sent, Hinauf is not empty, so front() is valid; its label stands for the
    // whole group.
    if (geschickt) c.hoch.push_back(a.Hinauf.front().Label);
    if (erledigt) {
      stand.Stand[t.FzID][t.Gruppe] = a.NachHash;
      lokalSeitWeg(stand, t.FzID, t.Gruppe);
      e.geaendert = true;
    }
  }
  // Collecting first gives a vehicle with several changed groups one line per direction. A vehicle
  // that only uploaded gets no message, as none of its project fields changed.
  for (const sammel& c : sammlung) {
    if (!c.herunter.empty())
      e.zeilen.emplace_back(
          c.name, "Aus der Lokdatenbank übernommen: " + base::join(c.herunter, ", ") + ".");
    if (!c.hoch.empty())
      e.zeilen.emplace_back(c.name,
                            "An die Lokdatenbank geschickt: " + base::join(c.hoch, ", ") + ".");
    if (!c.felder.empty()) e.zurufe.push_back(lokSyncZuruf(c.id, c.l, c.w, c.felder));
  }
  return e;
}

// Removes CV and curve fields whose current hash equals the agreed one, as sending them again
// would change nothing. Rows of wagons or unknown vehicles keep all their fields.
std::vector<lokHinaufZeile> LokSync::lokHinaufOhneAbgeglichenes(
    std::vector<lokHinaufZeile> zeilen, const std::vector<lokdbFahrzeug>& fahrzeuge) {
  const lokSyncAnlage st = lokSyncLesen();
  std::map<std::string, const project::Loco*> loks;
  for (const lokdbFahrzeug& f : fahrzeuge) loks.emplace(f.ID, f.Lok);
  std::vector<lokHinaufZeile> aus;
  aus.reserve(zeilen.size());
  for (lokHinaufZeile& z : zeilen) {
    auto it = loks.find(z.LocoID);
    const project::Loco* l = it == loks.end() ? nullptr : it->second;
    if (l != nullptr) {
      // Computed on first need and kept for the row: speedForward and speedReverse belong to one
      // curve, so the second reuses the hash of the first.
      std::optional<std::string> cvHash, kurvenHash;
      std::erase_if(z.Felder, [&](const lokHinaufFeld& f) {
        const bool cv = f.Feld == "cvs";
        if (!cv && f.Feld != "speedForward" && f.Feld != "speedReverse") return false;
        const std::string* v = st.gemeinsam(z.LocoID, cv ? "#cvs" : "#kennlinie");
        // Without an agreed state there is nothing to compare against, so the field stays in the
        // upload.
        if (v == nullptr) return false;
        std::optional<std::string>& h = cv ? cvHash : kurvenHash;
        if (!h) h = cv ? lokSyncCvHash(l) : lokSyncKennlinieHash(l);
        return *v == *h;
      });
    }
    // A row without fields left is dropped; the others keep their order.
    if (!z.Felder.empty()) aus.push_back(std::move(z));
  }
  return aus;
}

}  // namespace talvor::server
