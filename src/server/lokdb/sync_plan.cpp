/*
 * Decides per vehicle and field what a sync pass has to do, without doing it. lokSyncPlanen reads
 * L, D and S for each field that applies, lets lokSyncEntscheiden judge them and sorts the outcome
 * into the lists of the vehicle's plan, whose upward steps later feed lokSyncHinaufKoerper.
 * lokSyncHierGeaendert asks a cheaper question without database values, and lokSyncBraucht
 * combines it with the change feed. The planner and the local check walk the fields through
 * fuerFelder, so they agree on which fields count.
 */
#include "server/lokdb/sync_plan.h"

namespace talvor::server {

// The order of the tests carries the rule: each return narrows what the later lines may assume.
// After the equality and empty tests, L and D are both non-empty and different. The local time
// matters only in the last step, when both sides moved away from S.
lokSyncEntscheid lokSyncEntscheiden(const std::string& L, const std::string& D,
                                    const std::string& S, bool hatS, bool erst,
                                    const lokSyncFeld& feld, base::Time lokalZeit,
                                    base::Time dbZeit) {
  using A = lokSyncAusgang;
  const bool auto_ = !feld.Fragen;
  const bool gleichS = hatS && L == S;
  // Equal sides still need recording when S is missing or outdated, so that the next pass has a
  // base to compare with.
  if (L == D) return gleichS ? lokSyncEntscheid{} : lokSyncEntscheid{A::einig, L, ""};
  // An empty value is never sent and never deletes a project value.
  if (D.empty())
    return gleichS ? lokSyncEntscheid{} : lokSyncEntscheid{A::hinauf, L, "in der Datenbank leer"};
  // The project value is empty and D is not. With S "5" and D "5" the field was cleared here only,
  // so nothing happens; with S "5" and D "7" the database moved on, and D comes down or the user
  // is asked.
  if (L.empty()) {
    if (!hatS || S.empty()) return {A::herunter, D, "im Projekt leer"};
    if (D == S) return {};
    if (!auto_) return {A::konflikt, "", "hier geleert, in der Datenbank geändert"};
    return {A::herunter, D, "in der Datenbank geändert"};
  }
  // Without a common value nobody can tell which side changed. Fields that ask, and vehicles with
  // the first-sync mark, become conflicts; otherwise the database wins.
  if (!hatS) {
    if (!auto_ || erst) return {A::konflikt, "", "verschieden beim ersten Abgleich"};
    return {A::herunter, D, "erster Abgleich"};
  }
  if (L != S && D == S)
    return auto_ ? lokSyncEntscheid{A::hinauf, L, "im Projekt geändert"}
                 : lokSyncEntscheid{A::konflikt, "", "im Projekt geändert"};
  // D differs from S here, because L equals S and L differs from D.
  if (L == S)
    return auto_ ? lokSyncEntscheid{A::herunter, D, "in der Datenbank geändert"}
                 : lokSyncEntscheid{A::konflikt, "", "in der Datenbank geändert"};
  if (!auto_) return {A::konflikt, "", "auf beiden Seiten geändert"};
  // The database wins only with a known and strictly later time. With a local time of 10:00, a
  // database time of 10:05 takes D; 10:00 or a zero time sends L.
  if (!dbZeit.isZero() && dbZeit.after(lokalZeit))
    return {A::herunter, D, "auf beiden Seiten geändert, in der Datenbank später"};
  return {A::hinauf, L, "auf beiden Seiten geändert, im Projekt später"};
}

namespace {

// The user may write to their own entry, or to one with at least one editable tag. The test for a
// positive id keeps an unset user id of 0 from matching an entry whose owner is 0.
bool schreibRecht(const lokDbEintrag& e, int64_t userId) {
  if (userId > 0 && userId == e.UserID) return true;
  for (const lokDbTag& t : e.Tags)
    if (t.editable) return true;
  return false;
}

// Whether a field's value would reach the database as an empty text (a protocol the database
// has no name for): sending it would clear the entry's value.
bool leerGesendet(const lokSyncFeld& f, const std::string& wert) {
  const json::Value v = apiWert(f, wert);
  // Only an empty string counts; a value that apiWert turns into another JSON type passes.
  return v.isString() && v.asString().empty();
}

// Visits the fields that apply to the vehicle and are not switched off for it. erstErledigen in
// the state uses the same condition, and the two must stay alike, or a first-sync mark could wait
// for a field that is never planned.
template <class F>
void fuerFelder(const lokdbFahrzeug& fz, F&& tun) {
  for (const lokSyncFeld& f : lokSyncFelder)
    if (gilt(f, fz) && !feldAus(f, fz)) tun(f);
}

}  // namespace

// Vehicles without a link or without a fetched entry get no plan. The state is not const only
// because lokalSeit may note when a local change was first seen; agreed values are returned in the
// plan's Stand, not written here.
std::vector<lokSyncPlanFz> lokSyncPlanen(const std::vector<lokdbFahrzeug>& fahrzeuge, bool wagen,
                                         const lokDbEintraege& eintraege, lokSyncAnlage& stand,
                                         int64_t userId, const lokSyncDrueben& drueben,
                                         base::Time passZeit) {
  std::vector<lokSyncPlanFz> plan;
  for (const lokdbFahrzeug& fz : fahrzeuge) {
    if (fz.LokID == 0) continue;
    auto e = eintraege.find(fz.LokID);
    if (e == eintraege.end()) continue;
    const lokDbEintrag& E = e->second;
    lokSyncPlanFz p{.FzID = fz.ID, .Name = fz.Name, .Wagen = wagen, .LokID = fz.LokID};
    const bool recht = schreibRecht(E, userId);
    const bool erst = stand.Erst.contains(fz.ID) && stand.Erst.at(fz.ID);
    const std::map<std::string, base::Time>* zeiten = nullptr;
    if (auto z = drueben.zeiten.find(E.ID); z != drueben.zeiten.end()) zeiten = &z->second;
    const base::Time aktualisiert = drueben.zeitVon(E.UpdatedAt);
    fuerFelder(fz, [&](const lokSyncFeld& f) {
      const std::string key(f.Schluessel);
      const std::string L = f.lokal(fz);
      const std::string D = f.drueben(E);
      // A difference left to rest is stored as L, a NUL and D, so it lapses as soon as either side
      // changes. The NUL keeps the pairs apart: "1" with "23" and "12" with "3" would otherwise
      // both read "123".
      if (const std::string* r = stand.ruhe(fz.ID, key); r && *r == L + std::string(1, '\0') + D)
        return;
      const std::string* S = stand.gemeinsam(fz.ID, key);
      const std::string s = S ? *S : std::string();
      // Asked only for a field that has left its common value, since lokalSeit stores a time on
      // its first call and unchanged fields must not get one.
      const base::Time lokalZeit =
          S && L != s ? stand.lokalSeit(fz.ID, key, passZeit) : base::Time();
      // The entry's overall update time is the fallback; a time the feed gives for this very field
      // replaces it.
      base::Time dbZeit = aktualisiert;
      if (zeiten)
        if (auto t = zeiten->find(std::string(f.Api)); t != zeiten->end()) dbZeit = t->second;
      const lokSyncEntscheid d =
          lokSyncEntscheiden(L, D, s, S != nullptr, erst, f, lokalZeit, dbZeit);
      switch (d.ausgang) {
        case lokSyncAusgang::keins:
          break;
        case lokSyncAusgang::einig:
          p.Stand[key] = d.wert;
          break;
        case lokSyncAusgang::herunter:
          // Vorher is the value on the side about to be overwritten: L for a downward step, D for
          // an upward one.
          p.Herunter.push_back({&f, L, d.wert, d.grund});
          break;
        case lokSyncAusgang::hinauf:
          // The missing right is checked first. A value already refused stays blocked only while L
          // is unchanged, so a new local value gets another try.
          if (!recht)
            p.OhneRecht.emplace_back(f.Label);
          else if (stand.hatKonflikt("abgelehnt", fz.ID, key, L) || leerGesendet(f, L))
            p.Gesperrt.push_back(key);
          else
            p.Hinauf.push_back({&f, D, d.wert, d.grund});
          break;
        case lokSyncAusgang::konflikt: {
          // The raw values go into Lokal and Drueben because hatKonflikt and lokSyncKennung
          // compare those; the formatted texts are for display.
          const std::string lt = lokSyncFeldText(L, f), dt = lokSyncFeldText(D, f);
          p.Konflikte.push_back(lokSyncKonflikt{.Art = "feld",
                                                .FzID = p.FzID,
                                                .Wagen = p.Wagen,
                                                .Name = p.Name,
                                                .LokID = p.LokID,
                                                .Feld = key,
                                                .Label = std::string(f.Label),
                                                .Lokal = L,
                                                .Drueben = D,
                                                .Text = "hier " + lt + ", Datenbank " + dt,
                                                .LokalText = lt,
                                                .DruebenText = dt,
                                                .Grund = d.grund});
          break;
        }
      }
    });
    // A vehicle with nothing to do, record or report is left out of the plan.
    if (!p.Stand.empty() || !p.Herunter.empty() || !p.Hinauf.empty() || !p.Konflikte.empty() ||
        !p.OhneRecht.empty() || !p.Gesperrt.empty())
      plan.push_back(std::move(p));
  }
  return plan;
}

// Compares the project with the common values alone. A field without a common value counts as
// changed, even when it is empty, unless a stored conflict or a resting difference covers it.
bool lokSyncHierGeaendert(const std::vector<lokdbFahrzeug>& fahrzeuge, const lokSyncAnlage& stand,
                          const lokSyncGruppeFrage& gruppeGeaendert) {
  for (const lokdbFahrzeug& fz : fahrzeuge) {
    if (fz.LokID == 0) continue;
    if (gruppeGeaendert && gruppeGeaendert(stand, fz)) return true;
    bool geaendert = false;
    fuerFelder(fz, [&](const lokSyncFeld& f) {
      // The visitor cannot leave the loop of fuerFelder, so after the first hit the remaining
      // fields are passed over here.
      if (geaendert) return;
      const std::string key(f.Schluessel);
      const std::string v = f.lokal(fz);
      if (const std::string* S = stand.gemeinsam(fz.ID, key); S && *S == v) return;
      // A difference the user was already asked about, or chose to leave, is no news.
      if (stand.hatKonflikt("feld", fz.ID, key, v) || stand.hatKonflikt("abgelehnt", fz.ID, key, v))
        return;
      // The database value is unknown here, so only the project half of the stored pair is
      // compared. The NUL makes "12" miss a pair that begins with "120".
      if (const std::string* r = stand.ruhe(fz.ID, key);
          r && r->starts_with(v + std::string(1, '\0')))
        return;
      geaendert = true;
    });
    if (geaendert) return true;
  }
  return false;
}

bool lokSyncBraucht(bool voll, const std::vector<lokdbFahrzeug>& fahrzeuge,
                    const lokSyncAnlage& stand, const lokSyncDrueben& drueben,
                    const lokSyncGruppeFrage& gruppeGeaendert) {
  // The local check runs only if the full pass was not asked for; after it, one linked vehicle
  // named in the feed as changed or deleted is enough.
  if (voll || lokSyncHierGeaendert(fahrzeuge, stand, gruppeGeaendert)) return true;
  for (const lokdbFahrzeug& fz : fahrzeuge)
    if (fz.LokID != 0 &&
        (drueben.zeiten.contains(fz.LokID) || drueben.geloescht.contains(fz.LokID)))
      return true;
  return false;
}

// Yields one conflict for each vehicle linked to a deleted entry, so two vehicles sharing an entry
// give two. Feld and both values stay empty, which makes the identity of vehicle "f1" read
// "geloescht|f1|||".
std::vector<lokSyncKonflikt> lokSyncGeloeschtKonflikte(
    const std::vector<lokdbFahrzeug>& fahrzeuge, bool wagen,
    const std::map<int64_t, base::Time>& geloescht) {
  std::vector<lokSyncKonflikt> aus;
  for (const lokdbFahrzeug& fz : fahrzeuge) {
    if (fz.LokID == 0) continue;
    auto it = geloescht.find(fz.LokID);
    if (it == geloescht.end()) continue;
    aus.push_back(
        lokSyncKonflikt{.Art = "geloescht",
                        .FzID = fz.ID,
                        .Wagen = wagen,
                        .Name = fz.Name,
                        .LokID = fz.LokID,
                        .Text = "in der Datenbank gelöscht (#" + std::to_string(fz.LokID) + ")",
                        .Seit = base::formatRFC3339(it->second)});
  }
  return aus;
}

}  // namespace talvor::server
