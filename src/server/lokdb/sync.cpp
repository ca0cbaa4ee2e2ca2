/*
 * Reads, changes and stores the sync state of the open project and keeps the field protections per
 * vehicle. The state is decoded from its project section at each access and written back whole, so
 * a change is a read, an edit and a PutSection within one hold of s_.mu. Immediate saves, the push
 * to the browsers and the request to the portal run without that lock. When the section cannot be
 * stored, the failure is logged and the save is skipped.
 */
#include "server/lokdb/sync.h"

#include "base/format.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

LokSync::LokSync(Server& s) : s_(s) {}

void LokSync::anstossen(bool ganz) {
  // The flag goes up before the signal, so whoever is woken by the signal already finds the
  // request for a full pass.
  if (ganz) voll.store(true);
  // A signal already pending serves this one too.
  (void)anstoss.offer(base::Unit{}, base::Offer::dropNewest);
}

void LokSync::schutzAblegenLocked(const std::string& fzId, lokSyncSchutz s) {
  lokSyncSchutzAblegen(schutz, fzId, std::move(s));
}

namespace {

// Files `s` at the end of `liste` in place of those of its field key; the first of them is left
// in `s`, to be freed by the caller.
void inListe(std::vector<lokSyncSchutz>& liste, lokSyncSchutz& s) {
  // Copied out first: the comparison below must still know the field once `s` has been moved from
  // and refilled. Entries without a field match nothing, so they are appended and replace none.
  const lokSyncFeld* feld = s.Feld;
  const auto gleicherSchluessel = [feld](const lokSyncSchutz& a) {
    return a.Feld != nullptr && feld != nullptr && a.Feld->Schluessel == feld->Schluessel;
  };
  // The new entry leaves `s` first, which makes room there for the displaced one. With the list
  // [A1, B1] and `s` = A2 the result is [B1, A2], and A1 ends up in `s`.
  lokSyncSchutz neu = std::move(s);
  if (auto alt = std::find_if(liste.begin(), liste.end(), gleicherSchluessel); alt != liste.end()) {
    s = std::move(*alt);
    liste.erase(alt);
    std::erase_if(liste, gleicherSchluessel);
  }
  liste.push_back(std::move(neu));
}

}  // namespace

void lokSyncSchutzAblegen(lokSyncSchutzListen& schutz, const std::string& fzId, lokSyncSchutz s) {
  inListe(schutz[fzId], s);
}

void lokSyncSchutzDazu(lokSyncSchutzListen& schutz, lokSyncSchutzListen dazu,
                       std::vector<lokSyncSchutzListen::node_type>* abfall) {
  // Both are sorted by vehicle: one walk along `schutz` instead of a search per vehicle, and a
  // vehicle without protections takes the whole list over.
  auto it = schutz.begin();
  while (!dazu.empty()) {
    // Extracting the node moves key and list without a copy. Keys leave `dazu` in ascending order,
    // so `it` has no need to step back.
    auto knoten = dazu.extract(dazu.begin());
    while (it != schutz.end() && it->first < knoten.key()) ++it;
    if (it == schutz.end() || knoten.key() < it->first) {
      // `it` is the exact place for the node, and stepping past it is right because the keys left
      // in `dazu` are larger.
      it = std::next(schutz.insert(it, std::move(knoten)));
      continue;
    }
    // Afterwards the node holds the displaced entries, so handing it to `abfall` puts off their
    // destruction until the caller drops it.
    for (lokSyncSchutz& s : knoten.mapped()) inListe(it->second, s);
    if (abfall != nullptr) abfall->push_back(std::move(knoten));
  }
}

void LokSync::neuAblegenLocked(const std::string& fzId, base::Time bis) { neu[fzId] = bis; }

lokSyncAnlage LokSync::lesenLocked() {
  lokSyncAnlage st;
  if (s_.projectPath.empty()) return st;
  // A section that does not decode counts as no state; what did decode is kept.
  (void)s_.project.ReadSection(kLokSyncAbschnitt, st);
  return st;
}

lokSyncAnlage LokSync::lokSyncLesen() {
  base::MutexLock l(s_.mu);
  return lesenLocked();
}

void LokSync::lokSyncAblegen(const std::string& pfad,
                             const std::function<bool(lokSyncAnlage&)>& aendern) {
  bool sichern = false;
  {
    base::MutexLock l(s_.mu);
    // The user switched projects meanwhile: the change belongs to the other one.
    if (s_.projectPath.empty() || s_.projectPath != pfad) return;
    // Read, change and store share one lock hold; otherwise a change filed in between would be
    // overwritten.
    lokSyncAnlage st = lesenLocked();
    // Runs under s_.mu, so `aendern` must not call anything that takes it, such as lokSyncLesen.
    // Its result decides about the immediate save alone; the section is stored either way.
    sichern = aendern(st);
    if (base::Result<void> ok = s_.project.PutSection(kLokSyncAbschnitt, st); !ok) {
      s_.logf("Lokdatenbank-Abgleich: Stand nicht gespeichert (%v).", ok.error());
      return;
    }
  }
  if (sichern) s_.projektLauf().FlushFollowerSaveNow();
}

void LokSync::lokSyncFragenZuruf() {
  streamMux* m = s_.stroeme().mux();
  if (m == nullptr) return;
  // Built in a lambda so that the lock is released before the message is dispatched.
  const std::string nachricht = [this] {
    base::MutexLock l(s_.mu);
    return base::sprintf(R"({"ui":{"kind":"lokdbFragen","anzahl":%d}})",
                         static_cast<int64_t>(lesenLocked().Konflikte.size()));
  }();
  m->dispatchFluechtig("ui", nachricht);
}

void LokSync::lokSyncFrageAblegen(const std::function<std::string(lokSyncAnlage&)>& aendern,
                                  const lokSyncKonflikt& frage) {
  {
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return;
    lokSyncAnlage st = lesenLocked();
    const std::string kennung = lokSyncKennung(frage);
    // Removal comes before `aendern`, which therefore sees the state without the question.
    std::erase_if(st.Konflikte,
                  [&](const lokSyncKonflikt& k) { return lokSyncKennung(k) == kennung; });
    const std::string nachricht = aendern ? aendern(st) : std::string();
    if (base::Result<void> ok = s_.project.PutSection(kLokSyncAbschnitt, st); !ok) {
      s_.logf("Lokdatenbank-Abgleich: Stand nicht gespeichert (%v).", ok.error());
      return;
    }
    // Written after the section was stored, so a decision that could not be kept leaves no logbook
    // entry.
    if (!nachricht.empty())
      s_.logbuch().logbuchAnhaengenLocked("system", frage.Name, nachricht, 0, {});
  }
  s_.projektLauf().FlushFollowerSaveNow();
}

lokSyncHochErgebnis LokSync::lokSyncHinauf(const base::Context& ctx, const portalClient& c,
                                           const std::string& token,
                                           const std::vector<lokSyncPlanFz>& plaene,
                                           const std::vector<lokSyncExtra>& extras) {
  // No body means nothing to send: the result is empty and `gescheitert` stays false.
  std::optional<std::string> body = lokSyncHinaufKoerper(plaene, extras);
  if (!body) return {};
  lokSyncHochErgebnis e;
  base::Result<void> ok =
      c.jsonAufruf(ctx, "POST", "/sync/up", base::Result<std::string>(std::move(*body)), token,
                   [&e](std::string_view antwort) -> base::Result<void> {
                     base::Result<lokSyncHochErgebnis> r = lokSyncHinaufAntwort(antwort);
                     if (!r) return base::fail(r.error());
                     e = std::move(*r);
                     return {};
                   });
  if (!ok) {
    s_.logf(
        "Lokdatenbank-Abgleich: Hinaufschicken fehlgeschlagen (%v) — nächster Lauf versucht es "
        "wieder.",
        ok.error());
    // Whatever `e` holds is dropped; feldHinauf relies on the flag to keep the question open.
    return {.gescheitert = true};
  }
  return e;
}

}  // namespace talvor::server
