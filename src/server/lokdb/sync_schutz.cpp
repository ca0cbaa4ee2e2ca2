/*
 * Keeps a project that arrives from a browser from undoing what a sync or an import has just
 * written. importVermerkenLocked files deadlines for new vehicles and protections for filled
 * fields; lokSyncSchuetzenLocked applies both to each incoming project. It first puts missing new
 * vehicles back, then compares every protected field with its values before and after the change.
 * The maps neu and schutz hold this state between calls, and the methods ending in Locked expect
 * the server's mutex to be held.
 */
#include "server/lokdb/sync_schutz.h"

#include <optional>
#include <set>

#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/gruppen.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"

namespace talvor::server {

namespace {

constexpr base::Duration kImportSchutz = std::chrono::seconds(1800);
// These keys must be known to lokSyncFeldVon, or importSchutzWerte leaves them out. An imported
// field absent from that result reads as empty both before and after, and so gets no protection.
constexpr std::string_view kImportEinzelfelder[] = {"lengthCm", "front_offset", "rear_offset",
                                                    "decoder"};

// The picture goes back as a unit, its address together with its owner, and the lock is released.
// Without a stored address the vehicle's picture stays untouched.
void bildZurueck(std::string& image, std::string& owner, bool& locked, const lokSyncSchutz& s) {
  if (!s.Feld->Bild || s.Bild.URL.empty()) return;
  image = s.Bild.URL;
  owner = s.Bild.Owner;
  locked = false;
}

// For CVs and functions the comparison text is only a hash, from which nothing can be rebuilt, so
// the protection carries the data itself. Other fields are set from their text Nachher.
void schreibenLok(project::Loco& l, const lokSyncSchutz& s) {
  const std::string_view k = s.Feld->Schluessel;
  if (k == "cvs")
    l.CVs = s.CVs;
  else if (k == "functions")
    l.Functions = s.Funktionen;
  else
    lokSyncSetzenLok(l, s.Nachher, *s.Feld);
  bildZurueck(l.Image, l.ImageOwner, l.ImageLocked, s);
}

void schreibenWagen(project::Wagon& w, const lokSyncSchutz& s) {
  if (s.Feld->Schluessel == "functions")
    w.Functions = s.Funktionen;
  else
    lokSyncSetzenWagen(w, s.Nachher, *s.Feld);
  bildZurueck(w.Image, w.ImageOwner, w.ImageLocked, s);
}

// The locomotive wins if both are given; with neither there is no view, and importVermerkenLocked
// skips the record.
std::optional<lokdbFahrzeug> sichtVon(const std::optional<project::Loco>& l,
                                      const std::optional<project::Wagon>& w) {
  if (l) return lokdbVon(*l);
  if (w) return lokdbVon(*w);
  return std::nullopt;
}

}  // namespace

// New vehicles are restored before the protections run, so that a vehicle put back here also
// passes through them. The early return has to come after that step, because neu can hold entries
// while schutz is empty.
void LokSync::lokSyncSchuetzenLocked(project::File& eingehend, base::Time jetzt) {
  lokSyncNeuSchuetzenLocked(eingehend, jetzt);
  if (schutz.empty()) return;
  // The view is read in full before the first value is written back (lokSyncSchutzAnwenden),
  // so it may point into the incoming vehicle itself.
  for (project::Loco& l : eingehend.Locos)
    lokSyncSchutzAnwenden(
        l.ID, jetzt, [&l] { return lokdbVon(l); },
        [&l](const lokSyncSchutz& s) { schreibenLok(l, s); });
  for (project::Wagon& w : eingehend.Wagons)
    lokSyncSchutzAnwenden(
        w.ID, jetzt, [&w] { return lokdbVon(w); },
        [&w](const lokSyncSchutz& s) { schreibenWagen(w, s); });
  // Also the protections of vehicles the incoming project lacks: they last until their end.
  for (auto it = schutz.begin(); it != schutz.end();) {
    // A protection is over at the moment Bis itself, not only after it; lokSyncSchutzAnwenden and
    // the new-vehicle deadlines use the same limit.
    std::erase_if(it->second, [&](const lokSyncSchutz& s) { return !(jetzt < s.Bis); });
    it = it->second.empty() ? schutz.erase(it) : std::next(it);
  }
}

void LokSync::lokSyncSchutzAnwenden(const std::string& fzId, base::Time jetzt,
                                    const std::function<lokdbFahrzeug()>& lesen,
                                    const std::function<void(const lokSyncSchutz&)>& schreiben) {
  auto it = schutz.find(fzId);
  if (it == schutz.end()) return;
  // Every protection compares with the vehicle as it arrived: all values are read before the
  // first one is written back.
  std::vector<std::string> werte;
  {
    // The inner block ends the view before anything is written to the vehicle it may point into.
    const lokdbFahrzeug sicht = lesen();
    // Protections that are over or have no field get an empty placeholder, so that werte and the
    // protections keep the same index.
    for (const lokSyncSchutz& s : it->second)
      werte.push_back(jetzt < s.Bis && s.Feld != nullptr && s.Feld->lokal ? s.Feld->lokal(sicht)
                                                                          : std::string());
  }
  std::vector<lokSyncSchutz> bleiben;
  for (size_t i = 0; i < it->second.size(); ++i) {
    lokSyncSchutz& s = it->second[i];
    if (!(jetzt < s.Bis) || s.Feld == nullptr) continue;
    // With Vorher "12" and Nachher "15", an incoming "12" becomes "15" again, "15" is left alone,
    // and "20" is the user's own value. In the first two cases the protection stays, as another
    // old copy may still arrive before Bis.
    if (werte[i] == s.Vorher) {
      // The browser's copy predates the sync: the synced value goes back in.
      schreiben(s);
    } else if (werte[i] != s.Nachher) {
      // The user set a value of their own: it stays, and this protection ends.
      continue;
    }
    bleiben.push_back(std::move(s));
  }
  // The old list is replaced only after the loop, which holds references into it.
  if (bleiben.empty())
    schutz.erase(it);
  else
    it->second = std::move(bleiben);
}

// An imported vehicle missing from the incoming project is copied back from the server's own
// project until its deadline. Once a browser sends the vehicle, the entry is dropped, and leaving
// it out later counts as a deletion.
void LokSync::lokSyncNeuSchuetzenLocked(project::File& eingehend, base::Time jetzt) {
  if (neu.empty()) return;
  // Collected before anything is appended, so a vehicle put back here does not pass for one the
  // browser knows.
  std::set<std::string> da;
  for (const project::Loco& l : eingehend.Locos) da.insert(l.ID);
  for (const project::Wagon& w : eingehend.Wagons) da.insert(w.ID);
  for (auto it = neu.begin(); it != neu.end();) {
    if (da.contains(it->first) || !(jetzt < it->second)) {
      it = neu.erase(it);
      continue;
    }
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == it->first) eingehend.Locos.push_back(l);
    for (const project::Wagon& w : s_.project.Wagons)
      if (w.ID == it->first) eingehend.Wagons.push_back(w);
    ++it;
  }
}

std::map<std::string, std::string> importSchutzWerte(const lokdbFahrzeug& f) {
  std::map<std::string, std::string> w;
  w["functions"] = lokSyncFeldTasten.lokal(f);
  w["cvs"] = lokSyncFeldCvs.lokal(f);
  for (std::string_view k : kImportEinzelfelder)
    if (const lokSyncFeld* feld = lokSyncFeldVon(k)) w[std::string(k)] = feld->lokal(f);
  return w;
}

void importVermerkenLocked(Server& s, const importBilanz& bilanz, base::Time zeit) {
  LokSync& sync = s.lokdb().sync();
  // The lambda limits the exemption from the static lock analysis to this block; assertHeld states
  // the requirement in its place.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s.mu.assertHeld();
    for (const auto& [id, bis] : bilanz.neu) sync.neuAblegenLocked(id, bis);
    for (const importNachtrag& n : bilanz.gefuellt) {
      const std::optional<lokdbFahrzeug> vorSicht = sichtVon(n.lokVorher, n.wagenVorher);
      const std::optional<lokdbFahrzeug> nachSicht = sichtVon(n.lokNachher, n.wagenNachher);
      if (!vorSicht || !nachSicht) continue;
      const bool wagen = nachSicht->Lok == nullptr;
      std::map<std::string, std::string> vorher = importSchutzWerte(*vorSicht);
      std::map<std::string, std::string> nachher = importSchutzWerte(*nachSicht);
      for (const std::string& key : n.felder) {
        lokSyncSchutz p{
            .Vorher = vorher[key], .Nachher = nachher[key], .Bis = zeit.add(kImportSchutz)};
        // Wagons are passed over before lokNachher is dereferenced; schreibenWagen has no CV
        // branch either.
        if (key == "cvs") {
          if (wagen) continue;
          p.Feld = &lokSyncFeldCvs;
          p.CVs = n.lokNachher->CVs;
        } else if (key == "functions") {
          p.Feld = &lokSyncFeldTasten;
          p.Funktionen = nachSicht->funktionen();
        } else {
          p.Feld = lokSyncFeldVon(key);
          if (p.Feld == nullptr) continue;
        }
        // A fill that left the comparison text alone (the picture keys among them) needs none.
        if (p.Vorher == p.Nachher) continue;
        sync.schutzAblegenLocked(n.id, std::move(p));
      }
    }
  }();
}

// The import slot keeps a reference to the server, so it must not be called after the server is
// gone.
void lokSyncGruppenAnschliessen(Server& s) {
  s.lokdb().sync().lokSyncGruppeHierGeaendert = [](const lokSyncAnlage& st,
                                                   const lokdbFahrzeug& f) {
    return talvor::server::lokSyncGruppeHierGeaendert(st, f);
  };
  s.fahrzeugimport().importVermerkenLocked = [&s](const importBilanz& bilanz, base::Time zeit) {
    importVermerkenLocked(s, bilanz, zeit);
  };
}

}  // namespace talvor::server
