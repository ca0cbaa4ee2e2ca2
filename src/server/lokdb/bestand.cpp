/*
 * Plans which project vehicles still need a question about their database entry and which entries
 * become new vehicles, and builds those vehicles. The planner gathers the linked entries and used
 * addresses, lets the matching suggest partners for the unlinked vehicles, then takes tagged
 * entries nobody claimed. The builders run later, once a picture for the entry has been tried, and
 * share one template for the fields both kinds have. Nothing here writes to the project or the
 * sync state; the results go back to the caller.
 */
#include "server/lokdb/bestand.h"

#include <map>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/paarung.h"
#include "server/lokdb/sync_felder.h"

namespace talvor::server {

namespace {

std::string getrimmt(std::string_view s) { return std::string(base::trimSpace(s)); }

// An entry without a protocol counts as "dcc". The step default uses the same answer, so a new
// vehicle's protocol and step count fit together.
std::string protokollAus(const lokDbEintrag& e) {
  const std::string p = kanonKlein(e.Protocol);
  return p.empty() ? "dcc" : p;
}

// A null suggestion leaves the database side of the question empty. With one, the reasons are
// joined behind the score: 7 points for reasons a and b read "7 Punkte: a · b".
lokSyncKonflikt ohneIdFrage(const lokdbFahrzeug& f, bool wagen, const lokVorschlag* v) {
  lokSyncKonflikt k;
  k.Art = "ohneId";
  k.FzID = f.ID;
  k.Wagen = wagen;
  k.Name = f.Name;
  k.Text = "ohne Online-ID";
  if (v != nullptr) {
    k.LokID = v->LokID;
    k.Drueben = std::to_string(v->LokID);
    k.DruebenText = v->Name;
    std::vector<std::string> g(v->Gruende.begin(), v->Gruende.end());
    k.Grund = base::sprintf("%d Punkte: %s", v->Punkte, base::join(g, " · "));
  }
  return k;
}

bool hatTag(const lokDbEintrag& e, const std::set<int64_t>& tags) {
  for (const lokDbTag& t : e.Tags)
    if (tags.contains(t.id)) return true;
  return false;
}

// The fields both kinds share.
template <class V>
void gemeinsamAus(V& v, const lokDbEintrag& e, const lokbildAbgelegt& bild) {
  v.Name = lokSyncNeuName(e);
  v.Class = getrimmt(e.Series);
  v.Number = getrimmt(e.Number);
  v.Description = kanonLangtext(e.Description.text);
  v.Address = e.Address;
  v.Protocol = protokollAus(e);
  v.SpeedSteps = lokSyncNeuStufen(e);
  v.LokID = e.ID;
  // The database keeps millimetres.
  v.LengthCm = e.Length / 10;
  // An offset of 125 in the entry becomes 12.5 here.
  v.FrontOffset = e.FrontOffset / 10;
  v.RearOffset = e.RearOffset / 10;
  // Without a stored picture the image id stays unset as well, so the vehicle does not name a
  // picture it lacks.
  if (!bild.URL.empty()) {
    v.Image = bild.URL;
    v.ImageID = e.ImageID;
    v.ImageOwner = bild.Owner;
    v.ImageLocked = false;
  }
}

}  // namespace

std::string lokSyncNeuName(const lokDbEintrag& e) {
  std::string n = getrimmt(e.Name);
  return n.empty() ? "Lok #" + std::to_string(e.ID) : n;
}

int64_t lokSyncNeuStufen(const lokDbEintrag& e) {
  if (e.ThrottleMode > 0) return e.ThrottleMode;
  return project::FahrstufenVorgabe(protokollAus(e));
}

project::Loco lokSyncLokAus(const lokDbEintrag& e, const lokbildAbgelegt& bild) {
  project::Loco l;
  l.ID = lokSyncNeueID("loco-");
  gemeinsamAus(l, e, bild);
  // A category outside 1..5 leaves the type empty.
  l.Type = std::string(lokBauartFuer(e.CategoryID));
  l.RailCom = kanonKlein(e.RailCom);
  l.Decoder = getrimmt(e.Decoder.text);
  l.AccelS = e.Acceleration;
  l.DecelS = e.Deceleration;
  return l;
}

project::Wagon lokSyncWagenAus(const lokDbEintrag& e, const lokbildAbgelegt& bild) {
  project::Wagon w;
  w.ID = lokSyncNeueID("wagon-");
  gemeinsamAus(w, e, bild);
  w.Type = std::string(wagenBauartFuer(e.CategoryID));
  return w;
}

lokSyncBestand lokSyncBestandPlanen(const std::vector<lokdbFahrzeug>& loks,
                                    const std::vector<lokdbFahrzeug>& wagen,
                                    const std::vector<lokDbEintrag>& eintraege,
                                    const std::vector<int64_t>& eigeneTags,
                                    const lokSyncAnlage& stand, int64_t userId) {
  const std::vector<lokdbFahrzeug>* arten[2] = {&loks, &wagen};
  // Links of both kinds go into one set: an entry linked to a wagon is not offered to a locomotive
  // either.
  std::set<int64_t> verbunden;
  // (wagon, address) → the first non-empty name there.
  std::map<std::pair<bool, int64_t>, std::string> belegt;
  for (int a = 0; a < 2; ++a) {
    for (const lokdbFahrzeug& f : *arten[a]) {
      if (f.LokID != 0) verbunden.insert(f.LokID);
      if (f.Address <= 0) continue;
      std::string& n = belegt[{a == 1, f.Address}];
      if (n.empty()) n = f.Name;
    }
  }
  // These pointers lead into the caller's list, which must stay unchanged until the plan is
  // finished.
  std::vector<const lokDbEintrag*> offen;
  for (const lokDbEintrag& e : eintraege)
    if (!verbunden.contains(e.ID)) offen.push_back(&e);
  auto ignoriert = [&](int64_t id) {
    auto it = stand.Ignoriert.find(id);
    return it != stand.Ignoriert.end() && it->second;
  };

  lokSyncBestand b;
  std::set<int64_t> vorgeschlagen;
  for (int a = 0; a < 2; ++a) {
    const bool istWagen = a == 1;
    std::vector<lokdbFahrzeug> hier;
    for (const lokdbFahrzeug& f : *arten[a]) {
      // A vehicle marked as existing here alone gets no question; an entry set to false counts as
      // not marked.
      auto nur = stand.NurHier.find(f.ID);
      if (f.LokID == 0 && (nur == stand.NurHier.end() || !nur->second)) hier.push_back(f);
    }
    if (hier.empty()) continue;
    std::vector<lokDbEintrag> drueben;
    for (const lokDbEintrag* e : offen)
      if (istWagenKategorie(e->CategoryID) == istWagen && !ignoriert(e->ID)) drueben.push_back(*e);
    std::map<std::string, lokVorschlag> vorschlag;
    for (lokVorschlag& v : lokPaarung(hier, drueben, userId)) {
      // Remembered so that the same entry is not also created as a new vehicle further down.
      vorgeschlagen.insert(v.LokID);
      vorschlag.emplace(v.LocoID, std::move(v));
    }
    for (const lokdbFahrzeug& f : hier) {
      auto it = vorschlag.find(f.ID);
      b.fragen.push_back(ohneIdFrage(f, istWagen, it == vorschlag.end() ? nullptr : &it->second));
    }
  }

  // Without selected tags no vehicle is created, but the questions gathered so far still go out.
  if (eigeneTags.empty()) return b;
  const std::set<int64_t> tags(eigeneTags.begin(), eigeneTags.end());
  for (const lokDbEintrag* e : offen) {
    if (vorgeschlagen.contains(e->ID) || ignoriert(e->ID) || !hatTag(*e, tags)) continue;
    lokSyncNeu n{.E = *e, .Wagen = istWagenKategorie(e->CategoryID)};
    // The kind is part of the key, so a locomotive on address 3 does not mark a new wagon on
    // address 3 as taken.
    if (e->Address > 0)
      if (auto it = belegt.find({n.Wagen, e->Address}); it != belegt.end())
        n.AdresseBelegt = it->second;
    b.neu.push_back(std::move(n));
  }
  return b;
}

lokSyncBestandZeile lokSyncNeuZeile(const lokSyncNeu& n, const std::string& name) {
  lokSyncBestandZeile z{name, "Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage).",
                        0};
  if (!n.AdresseBelegt.empty()) {
    z.text += base::sprintf(" Adresse %d fährt hier schon als „%s“.", n.E.Address, n.AdresseBelegt);
    // A shared address does not stop the creation; it raises the line's severity from 0 to 1.
    z.schwere = 1;
  }
  return z;
}

}  // namespace talvor::server
