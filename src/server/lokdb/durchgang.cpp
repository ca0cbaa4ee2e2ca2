// The sync task, one pass and the applying of its results.
#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/logbuch/logbuch.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace {

// Copies the views, not the vehicles: the pointers inside still lead into the lists from which `a`
// and `b` were made, so those must outlive the result.
std::vector<lokdbFahrzeug> zusammen(const std::vector<lokdbFahrzeug>& a,
                                    const std::vector<lokdbFahrzeug>& b) {
  std::vector<lokdbFahrzeug> alle = a;
  alle.insert(alle.end(), b.begin(), b.end());
  return alle;
}

template <class T>
std::string alsJSON(const T& v) {
  // The text is pasted into a larger message, so a failed encoding gives "null", which keeps that
  // message valid JSON.
  base::Result<std::string> s = json::marshal(v);
  return s ? std::move(*s) : std::string("null");
}

// Records `wert` as the value both sides last agreed on and drops the note of a local change for
// that field. A vehicle whose last note goes is removed from `LokalSeit` too, so no empty entries
// pile up.
void gemeinsamSetzen(lokSyncAnlage& st, const std::string& fzId, const std::string& key,
                     const std::string& wert) {
  st.Stand[fzId][key] = wert;
  auto it = st.LokalSeit.find(fzId);
  if (it == st.LokalSeit.end()) return;
  it->second.erase(key);
  if (it->second.empty()) st.LokalSeit.erase(it);
}

lokSyncKonflikt abgelehntKonflikt(const lokSyncPlanFz& r, const lokSyncSchritt& s,
                                  const std::map<std::string, std::string>& gruende) {
  const lokSyncFeld& f = *s.Feld;
  lokSyncKonflikt k;
  k.Art = "abgelehnt";
  k.FzID = r.FzID;
  k.Wagen = r.Wagen;
  k.Name = r.Name;
  k.LokID = r.LokID;
  k.Feld = std::string(f.Schluessel);
  k.Label = std::string(f.Label);
  // An upward step carries the project's value in `Wert` and the database's in `Vorher`, hence
  // this assignment.
  k.Lokal = s.Wert;
  k.Drueben = s.Vorher;
  k.LokalText = lokSyncFeldText(s.Wert, f);
  k.DruebenText = lokSyncFeldText(s.Vorher, f);
  k.Text = k.LokalText + " nicht übernommen";
  // The reasons are keyed by the field's name in the interface, not by its key here. A missing or
  // blank reason gets a general text, so the question is not left without one.
  auto g = gruende.find(std::string(f.Api));
  k.Grund = g == gruende.end() || base::trimSpace(g->second).empty()
                ? "von der Datenbank abgewiesen"
                : g->second;
  return k;
}

// The project value of one field, read from the view of a copy of the vehicle.
std::string lokalWert(const lokSyncFeld& f, const project::Loco* l, const project::Wagon* w) {
  // The readers only read: the view of the vehicle itself serves, no copy is needed.
  return f.lokal(l != nullptr ? lokdbVon(*l) : lokdbVon(*w));
}

// A pass's results as applied to a target, for the release of the central lock: the logbook
// lines (those of the groups and the stock one by one, then the others together), the pushes
// and whether to save and to announce a new question.
struct lokSyncFrucht {
  // The field pushes are written after the release, from copies of the changed vehicles.
  struct feldRuf {
    std::string id;
    // One of the two is filled, according to the vehicle's kind; the push is built from this copy
    // without touching the project again.
    std::optional<project::Loco> lok;
    std::optional<project::Wagon> wagen;
    std::set<std::string> namen;
  };
  std::vector<feldRuf> feldRufe;
  std::vector<std::string> gruppenRufe, bestandRufe;
  // These lines carry their own severity; the pairs in `zeilen` hold just name and text and are
  // written with severity 0.
  std::vector<lokSyncBestandZeile> ein;
  std::vector<std::pair<std::string, std::string>> zeilen;
  // Kept here so that the message is logged after the lock is released.
  std::optional<base::Error> standFehler;
  bool sichern = false, neueFrage = false;
};

// Applies the pass to the target (the project under the central lock, or a copy without it);
// the caller checks first that the project is still the pass's own.
lokSyncFrucht anwendenIn(lokSyncZiel z, lokSyncErgebnis& e) {
  // Works in a fixed order: field steps per vehicle, then the list of questions, then groups, then
  // the stock, and last the section with the new state. It changes `e` as it goes, so a result
  // that may be applied again has to be passed as a copy.
  lokSyncFrucht frucht;
  std::vector<std::pair<std::string, std::string>>& zeilen = frucht.zeilen;
  bool &sichern = frucht.sichern, &neueFrage = frucht.neueFrage;
  lokSyncAnlage& st = e.stand;
  // The questions known before this pass. Those not in this set are logged or announced, so an
  // open question is not reported again on every pass.
  std::set<std::string> bekannt;
  for (const lokSyncKonflikt& k : st.Konflikte) bekannt.insert(lokSyncKennung(k));
  const size_t vorher = st.Konflikte.size();
  // Counted from the start of the pass, not from the moment of applying, so all fields of a pass
  // share one deadline.
  const base::Time schutzBis = e.passZeit.add(kLokSyncSchutzZeit);
  std::vector<lokSyncKonflikt> neue;
  std::map<std::string, const lokSyncPlanFz*> planVon;

  // The vehicles by id, in list order, once: a search of the whole list per planned record
  // walked thousands of vehicles thousands of times. The loop adds and removes none.
  std::unordered_map<std::string_view, std::vector<project::Loco*>> lokNach;
  // The keys are views of the vehicles' own ids and the values point into the project's lists.
  // Both break once a vehicle is added, so these maps must not be used after the stock step below.
  std::unordered_map<std::string_view, std::vector<project::Wagon*>> wagenNach;
  for (project::Loco& x : z.projekt.Locos) lokNach[x.ID].push_back(&x);
  for (project::Wagon& w : z.projekt.Wagons) wagenNach[w.ID].push_back(&w);

  for (const lokSyncPlanFz& r : e.plan) {
    project::Loco* lok = nullptr;
    project::Wagon* wagen = nullptr;
    // The first of that id linked to the record's database entry, as a walk over the list
    // finds it.
    if (r.Wagen) {
      if (auto it = wagenNach.find(r.FzID); it != wagenNach.end())
        for (project::Wagon* w : it->second)
          if (w->LokID == r.LokID) {
            wagen = w;
            break;
          }
    } else if (auto it = lokNach.find(r.FzID); it != lokNach.end()) {
      for (project::Loco* x : it->second)
        if (x->LokID == r.LokID) {
          lok = x;
          break;
        }
    }
    // Deleted or relinked during the pass: the whole record is dropped.
    if (lok == nullptr && wagen == nullptr) continue;
    // Points into `e.plan`, which must keep its records in place until the refusals have been
    // checked below.
    planVon[r.FzID] = &r;

    std::vector<std::string> posten;
    std::set<std::string> namen;
    for (const lokSyncSchritt& s : r.Herunter) {
      const lokSyncFeld& f = *s.Feld;
      // The user changed the field since the planning: the next pass sees both sides.
      if (lokalWert(f, lok, wagen) != s.Vorher) continue;
      // Stays empty for fields other than the picture. Picture steps whose download failed were
      // taken out of the plan before, so they do not get here.
      lokbildAbgelegt bild;
      if (f.Bild)
        if (auto b = e.bilder.find(r.FzID); b != e.bilder.end()) bild = b->second;
      if (lok != nullptr) {
        // The setter writes the field's value, which for a picture is its id; address, owner and
        // lock are set beside it so that they belong to the same picture.
        lokSyncSetzenLok(*lok, s.Wert, f);
        if (f.Bild) {
          lok->Image = bild.URL;
          lok->ImageOwner = bild.Owner;
          lok->ImageLocked = false;
        }
      } else {
        lokSyncSetzenWagen(*wagen, s.Wert, f);
        if (f.Bild) {
          wagen->Image = bild.URL;
          wagen->ImageOwner = bild.Owner;
          wagen->ImageLocked = false;
        }
      }
      const std::string key(f.Schluessel);
      // Project and database now hold the same value, so it becomes the common one. Without this
      // the next pass would compare against the old value and take the field for changed.
      gemeinsamSetzen(st, r.FzID, key, s.Wert);
      lokSyncSchutzAblegen(z.schutz, r.FzID,
                           lokSyncSchutz{.Feld = &f,
                                         .Vorher = s.Vorher,
                                         .Nachher = s.Wert,
                                         .Bild = f.Bild ? bild : lokbildAbgelegt{},
                                         .Bis = schutzBis});
      namen.insert(key);
      // One picture step changes four members of the vehicle, so the push has to name the three
      // others as well.
      if (f.Bild) namen.insert({"image", "imageOwner", "imageLocked"});
      posten.push_back(std::string(f.Label) + " " + lokSyncFeldText(s.Vorher, f) + " → " +
                       lokSyncFeldText(s.Wert, f));
    }
    // The copy is taken after all steps of the vehicle, so one push carries their combined result.
    if (!posten.empty()) {
      sichern = true;
      zeilen.emplace_back(r.Name,
                          "Aus der Lokdatenbank übernommen: " + base::join(posten, ", ") + ".");
      lokSyncFrucht::feldRuf ruf{r.FzID, {}, {}, std::move(namen)};
      if (lok != nullptr)
        ruf.lok = *lok;
      else
        ruf.wagen = *wagen;
      frucht.feldRufe.push_back(std::move(ruf));
    }

    posten.clear();
    // The upload is judged per vehicle: all its upward steps count as taken or all as refused. A
    // vehicle in neither list, for example after a broken connection, keeps its old common values,
    // so its difference remains.
    const bool genommen = e.hoch.hochgeladen.contains(r.FzID);
    auto abgelehnt = e.hoch.abgelehnt.find(r.FzID);
    for (const lokSyncSchritt& s : r.Hinauf) {
      if (genommen) {
        gemeinsamSetzen(st, r.FzID, std::string(s.Feld->Schluessel), s.Wert);
        posten.push_back(std::string(s.Feld->Label) + " " + lokSyncFeldText(s.Wert, *s.Feld));
      } else if (abgelehnt != e.hoch.abgelehnt.end()) {
        neue.push_back(abgelehntKonflikt(r, s, abgelehnt->second));
      }
    }
    if (!posten.empty()) {
      sichern = true;
      zeilen.emplace_back(r.Name,
                          "An die Lokdatenbank geschickt: " + base::join(posten, ", ") + ".");
    }
    // Common values the plan settled without a transfer. They come last and so win over a value
    // that a step above stored for the same field.
    for (const auto& [key, wert] : r.Stand) {
      gemeinsamSetzen(st, r.FzID, key, wert);
      sichern = true;
    }
    neue.insert(neue.end(), r.Konflikte.begin(), r.Konflikte.end());
  }
  // Runs after all length changes, since a train's length derives from its vehicles.
  project::ZugLaengenAbleiten(&z.projekt);

  // The plan raised the still open field conflicts of fetched vehicles again; a refusal stays
  // only while the same value is still refused.
  std::vector<lokSyncKonflikt> liste;
  std::set<std::string> drin;
  // Old questions are filtered first and new ones added afterwards. Questions of vehicles whose
  // entry was not in the fetched list stay, because this pass learned nothing about them.
  for (const lokSyncKonflikt& k : st.Konflikte) {
    const bool geholt = e.verbunden.contains(k.FzID);
    if (k.Art == "feld" && geholt) continue;
    if (k.Art == "abgelehnt" && geholt) {
      auto p = planVon.find(k.FzID);
      // The plan lists the fields it holds back because of an earlier refusal. If the field is
      // missing there, or the vehicle has no applied record, the refusal is out of date and goes.
      const bool gesperrt =
          p != planVon.end() && std::find(p->second->Gesperrt.begin(), p->second->Gesperrt.end(),
                                          k.Feld) != p->second->Gesperrt.end();
      if (!gesperrt) continue;
    }
    drin.insert(lokSyncKennung(k));
    liste.push_back(k);
  }
  // A kept question wins over a new one with the same identity, so it retains the time since when
  // it has been open.
  for (const std::vector<lokSyncKonflikt>* quelle : {&neue, &e.geloescht})
    for (const lokSyncKonflikt& k : *quelle)
      if (drin.insert(lokSyncKennung(k)).second) liste.push_back(k);
  for (lokSyncKonflikt& k : liste) {
    if (k.Seit.empty()) k.Seit = base::formatRFC3339(e.passZeit);
    if (bekannt.contains(lokSyncKennung(k))) continue;
    zeilen.emplace_back(k.Name,
                        "Lokdatenbank: " + lokSyncKonfliktSatz(k) + " — bitte entscheiden.");
    neueFrage = true;
  }
  // A gone question shows in the count, a new one in `neueFrage`. With three before, one gone and
  // one new, the count is still three, and the flag is what leads to saving.
  if (neueFrage || liste.size() != vorher) sichern = true;
  // Must be stored before the next two steps, which work on `st` and, in the stock step, replace
  // part of this list.
  st.Konflikte = json::List<lokSyncKonflikt>(std::move(liste));

  lokSyncGruppenErgebnis g =
      lokSyncGruppenAnwendenIn(z, st, e.gruppen, e.hoch.hochgeladen, e.hoch.abgelehnt, e.passZeit);
  for (auto& [name, text] : g.zeilen) frucht.ein.push_back({std::move(name), std::move(text), 0});
  frucht.gruppenRufe = std::move(g.zurufe);
  sichern = sichern || g.geaendert;

  if (e.bestand) {
    // This step appends vehicles and can thereby move the lists in memory, which is why it follows
    // everything that uses pointers to vehicles.
    auto [bZeilen, bRufe] = lokSyncBestandAnwendenIn(z, st, *e.bestand, e.neuBilder, e.passZeit);
    sichern = sichern || !bZeilen.empty();
    frucht.ein.insert(frucht.ein.end(), std::make_move_iterator(bZeilen.begin()),
                      std::make_move_iterator(bZeilen.end()));
    frucht.bestandRufe = std::move(bRufe);
    // Questions about a missing link are announced but get no logbook line, unlike the other kinds
    // above.
    for (const lokSyncKonflikt& k : st.Konflikte)
      if (k.Art == "ohneId" && !bekannt.contains(lokSyncKennung(k))) neueFrage = sichern = true;
  }

  // A question gone (a vehicle linked or deleted meanwhile) is a change too.
  if (st.Konflikte.size() != vorher) sichern = true;
  // The views are made afresh so that they include the vehicles just created.
  st.erstErledigen(zusammen(lokdbAusLoks(z.projekt.Locos), lokdbAusWagen(z.projekt.Wagons)));
  // The next pass asks the portal for changes since this time. It is the portal's own time, so a
  // local clock that runs wrong leaves no gap.
  st.Seit = e.serverZeit;
  st.Zuletzt = base::formatRFC3339(e.passZeit);
  // On a copy this puts the section into the copy's own list, from where the caller swaps it into
  // the project.
  if (base::Result<void> ok = z.projekt.PutSection(kLokSyncAbschnitt, st); !ok)
    frucht.standFehler = ok.error();
  return frucht;
}

// Whether two vehicles are the same in every member, for the apply's check that nobody wrote
// them since its copy. The member counts stop the build when a member is added and not compared.
template <class T>
constexpr size_t mitglieder() {
  return json::detail::memberCount<T>();
}
// The tie holds references, so comparing copies nothing, but the result must not outlive the
// object.
auto glieder(const project::LocoBrake& b) {
  static_assert(mitglieder<project::LocoBrake>() == 6);
  return std::tie(b.PerDirection, b.ForwardPct, b.ReversePct, b.OffsetFwdCm, b.OffsetRevCm,
                  b.VorhaltS);
}
auto glieder(const project::LocoSpeedCurve& k) {
  static_assert(mitglieder<project::LocoSpeedCurve>() == 4);
  return std::tie(k.PerDirection, k.Forward, k.Reverse, k.Quelle);
}
auto glieder(const project::LocoFunction& f) {
  static_assert(mitglieder<project::LocoFunction>() == 4);
  return std::tie(f.F, f.Name, f.Mode, f.Icon);
}
auto glieder(const project::LocoCV& c) {
  static_assert(mitglieder<project::LocoCV>() == 4);
  return std::tie(c.CV, c.Index, c.Value, c.ReadAt);
}
auto glieder(const project::MfxCell& c) {
  static_assert(mitglieder<project::MfxCell>() == 3);
  return std::tie(c.CV, c.Index, c.Value);
}

// Takes part only for types with a `glieder` overload; locomotives, wagons, lists and optionals go
// to the overloads below.
template <class T>
  requires requires(const T& x) { glieder(x); }
bool gleich(const T& a, const T& b) {
  return glieder(a) == glieder(b);
}
// Declared ahead of the list template: its element comparison finds names visible at this point,
// and the vehicle types live in another namespace, so a later definition would not be found.
bool gleich(const project::Loco& a, const project::Loco& b);
bool gleich(const project::Wagon& a, const project::Wagon& b);
template <class T>
bool gleich(const std::vector<T>& a, const std::vector<T>& b) {
  // With both ends given, lists of different length compare unequal instead of reading past the
  // shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const T& x, const T& y) { return gleich(x, y); });
}
bool gleich(const std::optional<project::MfxConfigSnapshot>& a,
            const std::optional<project::MfxConfigSnapshot>& b) {
  static_assert(mitglieder<project::MfxConfigSnapshot>() == 3);
  // Two missing snapshots are equal, one missing and one present are not.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->ReadAt == b->ReadAt && a->DecoderUID == b->DecoderUID && gleich(a->Cells, b->Cells);
}

bool gleich(const project::Loco& a, const project::Loco& b) {
  // Of the 36 members 31 are tied and five, which need a nested comparison, follow below. A new
  // member has to be added to one of the two groups on both sides before the number is raised.
  static_assert(mitglieder<project::Loco>() == 36);
  return std::tie(a.ID, a.Name, a.Class, a.Number, a.Type, a.Image, a.ImageID, a.ImageOwner,
                  a.ImageLocked, a.LengthCm, a.FrontOffset, a.RearOffset, a.Address, a.Protocol,
                  a.SpeedSteps, a.Interface, a.DecoderUID, a.Decoder, a.Description, a.LokID,
                  a.RailCom, a.RailComAddress, a.DbAus, a.AccelS, a.DecelS, a.WartungTage,
                  a.WartungMeter, a.WartungSekunden, a.AccelMs, a.DecelMs, a.Options) ==
             std::tie(b.ID, b.Name, b.Class, b.Number, b.Type, b.Image, b.ImageID, b.ImageOwner,
                      b.ImageLocked, b.LengthCm, b.FrontOffset, b.RearOffset, b.Address,
                      b.Protocol, b.SpeedSteps, b.Interface, b.DecoderUID, b.Decoder,
                      b.Description, b.LokID, b.RailCom, b.RailComAddress, b.DbAus, b.AccelS,
                      b.DecelS, b.WartungTage, b.WartungMeter, b.WartungSekunden, b.AccelMs,
                      b.DecelMs, b.Options) &&
         gleich(a.Brake, b.Brake) && gleich(a.SpeedCurve, b.SpeedCurve) &&
         gleich(a.Functions, b.Functions) && gleich(a.CVs, b.CVs) &&
         gleich(a.MfxConfig, b.MfxConfig);
}

bool gleich(const project::Wagon& a, const project::Wagon& b) {
  // Here 22 members are tied and two lists follow, 24 in all.
  static_assert(mitglieder<project::Wagon>() == 24);
  return std::tie(a.ID, a.Name, a.Class, a.Number, a.Description, a.Type, a.Image, a.ImageID,
                  a.ImageOwner, a.ImageLocked, a.LokID, a.Address, a.Protocol, a.SpeedSteps,
                  a.FixedStep, a.Interface, a.LengthCm, a.MeldetBelegt, a.FrontOffset,
                  a.RearOffset, a.DbAus, a.Options) ==
             std::tie(b.ID, b.Name, b.Class, b.Number, b.Description, b.Type, b.Image, b.ImageID,
                      b.ImageOwner, b.ImageLocked, b.LokID, b.Address, b.Protocol, b.SpeedSteps,
                      b.FixedStep, b.Interface, b.LengthCm, b.MeldetBelegt, b.FrontOffset,
                      b.RearOffset, b.DbAus, b.Options) &&
         gleich(a.Functions, b.Functions) && gleich(a.CVs, b.CVs);
}

// Whether a train's length can differ after the apply: it comes from the vehicles' ids and
// lengths alone.
template <class T>
bool laengenGleich(const std::vector<T>& a, const std::vector<T>& b) {
  // The order counts too, and an added vehicle makes the lists unequal, so a new vehicle also
  // leads to the train lengths being worked out again. That may be needless work but misses no
  // change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const T& x, const T& y) {
    return x.ID == y.ID && x.LengthCm == y.LengthCm;
  });
}

// `zeilen` holds the entries of f.zeilen, built before the lock was taken.
void logbuchEintragenLocked(Server& s, const lokSyncFrucht& f, Logbuch::Vorrat& zeilen) {
  // Group and stock lines go in one by one, since each has its own severity; the field and
  // question lines follow in one batch.
  for (const lokSyncBestandZeile& z : f.ein)
    s.logbuch().logbuchAnhaengenLocked("system", z.name, z.text, z.schwere, {});
  s.logbuch().logbuchAnhaengenVieleLocked(zeilen);
}

}  // namespace

// The last sentence serves every kind not named above it, in particular differing fields.
std::string lokSyncKonfliktSatz(const lokSyncKonflikt& k) {
  if (k.Art == "abgelehnt") return base::sprintf("%s nicht übernommen (%s)", k.Label, k.Grund);
  if (k.Art == "geloescht") return "das Fahrzeug wurde in der Datenbank gelöscht";
  return base::sprintf("%s verschieden (%s)", k.Label, k.Text);
}

// Waits for the ticker, a trigger or the end of the context. The pass runs inside the loop, so
// ticks and triggers arriving meanwhile are not handled until it is over.
void LokSync::lokSyncSchleife(const base::Context& ctx, const base::Ticker& takt) {
  base::Clock& uhr = s_.clock();
  for (;;) {
    bool ende = false, angestossen = false;
    base::select(base::recvCase(takt.c()), base::recvCase(anstoss, [&] { angestossen = true; }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (!ende && angestossen) {
      // Triggers of the next 3 s are taken and dropped: one pass serves the whole burst.
      const base::Timer warten = uhr.newTimer(kLokSyncNachAnstoss);
      // Leaves when the timer fires or the context ends. An incoming trigger does not restart the
      // timer, so constant triggers cannot put the pass off for good.
      for (bool fertig = false; !fertig && !ende;)
        base::select(base::recvCase(warten.c(), [&] { fertig = true; }), base::recvCase(anstoss),
                     base::recvCase(ctx.done(), [&] { ende = true; }));
      warten.stop();
    }
    // Checked after the waiting, so an end during the 3 s starts no further pass.
    if (ende) break;
    lokSyncLaufen(ctx);
  }
  takt.stop();
}

void LokSync::lokSyncLaufen(const base::Context& ctx) {
  // If a pass is already running, this call gives up instead of waiting. `vollNehmen` comes after
  // the lock, so a call turned away here does not reach it.
  if (!lauf.tryLock()) return;
  const bool ganz = vollNehmen();
  const portalKonto konto = s_.portal().portalKontoLesen();
  // Without an account token there is nobody to ask, and the pass ends without a message.
  if (!base::trimSpace(konto.Token).empty()) lokSyncDurchgang(ctx, ganz, konto);
  lauf.unlock();
}

// Goes from cheap to expensive: copy under the lock, look for local changes, ask for changes at
// the portal, and fetch the whole list only when those call for it. Planning, downloads and
// uploads work on the copies without the central lock; the results go to `lokSyncAnwenden`, which
// takes it again.
void LokSync::lokSyncDurchgang(const base::Context& eltern, bool voll, const portalKonto& konto) {
  std::string pfad;
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagen;
  lokSyncAnlage stand;
  // Views of the copies: they point into `loks` and `wagen`, which stay as they are.
  std::vector<lokdbFahrzeug> lv, wv, alle;
  {
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty()) return;
    // The path identifies the project when the results are applied, since the user may open
    // another one while the portal answers.
    pfad = s_.projectPath;
    loks = s_.project.Locos;
    wagen = s_.project.Wagons;
    // Made from the copies and not from the project, so the pointers in the views stay valid after
    // the lock is released.
    lv = lokdbAusLoks(loks);
    wv = lokdbAusWagen(wagen);
    alle = zusammen(lv, wv);
    stand = lesenLocked();
    // The cleaned state goes back to the project at once, and only if the cleaning changed
    // something; the rest of the pass works with it either way.
    if (lokSyncBereinigen(stand, alle))
      if (base::Result<void> ok = s_.project.PutSection(kLokSyncAbschnitt, stand); !ok)
        s_.logf("Lokdatenbank-Abgleich: Stand nicht gespeichert (%v).", ok.error());
  }

  const std::vector<int64_t> tags = s_.lokdb().lokDbEigeneTags();
  // `unentschieden` means that a vehicle has no link, is not marked as existing here alone and has
  // no open question yet. Such a vehicle makes the pass run to the end so that its question can be
  // raised.
  bool verbunden = false, unentschieden = false;
  for (const lokdbFahrzeug& f : alle) {
    if (f.LokID != 0) {
      verbunden = true;
      continue;
    }
    auto nur = stand.NurHier.find(f.ID);
    if (nur != stand.NurHier.end() && nur->second) continue;
    const bool gefragt =
        std::any_of(stand.Konflikte.begin(), stand.Konflikte.end(),
                    [&](const lokSyncKonflikt& k) { return k.Art == "ohneId" && k.FzID == f.ID; });
    unentschieden = unentschieden || !gefragt;
  }
  // With no link, nobody left to ask about and no tags that could bring new vehicles, the portal
  // need not be asked.
  if (!verbunden && !unentschieden && tags.empty()) return;

  const base::Time passZeit = s_.clock().now();
  // Stays an empty function while no hook is set, so the functions below can tell that groups are
  // not watched.
  lokSyncGruppeFrage gruppeGeaendert;
  if (lokSyncGruppeHierGeaendert)
    gruppeGeaendert = [this](const lokSyncAnlage& st, const lokdbFahrzeug& f) {
      return lokSyncGruppeHierGeaendert(st, f);
    };
  // The pass is skipped only when all of this holds: no full pass wanted, no undecided vehicle, no
  // local change, and the last question less than `abstand` ago. A zero time means that none was
  // asked yet, so the first pass goes through.
  if (!voll && !unentschieden && !lokSyncHierGeaendert(lv, stand, gruppeGeaendert) &&
      !lokSyncHierGeaendert(wv, stand, gruppeGeaendert) && !letzteFrage.isZero() &&
      passZeit.sub(letzteFrage) < abstand)
    return;
  // Set before the request, so a failed attempt counts as well and an unreachable portal is not
  // asked more often than a reachable one.
  letzteFrage = passZeit;

  // One time limit covers all requests of the pass. Each way out from here on calls `cancel`.
  auto [ctx, cancel] = base::withTimeout(eltern, kLokSyncPassZeit, s_.clock());
  portalClient c = s_.portal().client(true);
  c.frist = kPortalZeit;
  const std::string& token = konto.Token;

  base::Result<lokSyncDown> down = lokSyncDownHolen(ctx, c, token, stand.Seit);
  // When the changes since the last time cannot be read, the same question is put once more
  // without a start time. The answer then covers everything, so the pass becomes a full one.
  if (!down && !stand.Seit.empty()) {
    s_.logf(
        "Lokdatenbank-Abgleich: Änderungen seit %s nicht lesbar (%v) — vergleiche den ganzen "
        "Stand.",
        stand.Seit, down.error());
    down = lokSyncDownHolen(ctx, c, token, "");
    voll = true;
  }
  if (!down) {
    s_.logf(
        "Lokdatenbank-Abgleich: Portal nicht erreichbar (%v) — nächster Versuch beim nächsten "
        "Anstoß.",
        down.error());
    cancel();
    // The state is left as it was, so its `Seit` still marks the last successful pass and no
    // change is skipped later.
    return;
  }
  const lokSyncDrueben drueben = lokSyncDruebenLesen(down->aenderungen, down->serverZeit, passZeit);

  const bool braucht = lokSyncBraucht(voll, lv, stand, drueben, gruppeGeaendert) ||
                       lokSyncBraucht(voll, wv, stand, drueben, gruppeGeaendert) || unentschieden;
  if (!braucht) {
    std::set<int64_t> ids;
    for (const lokdbFahrzeug& f : alle) ids.insert(f.LokID);
    // With tags selected, a changed entry that no vehicle is linked to may be a new vehicle. If
    // vehicles are linked to 12 and 15 and the changes name 12 and 40, then 40 is unknown and the
    // whole list is fetched.
    const bool nurBekannte = std::all_of(drueben.zeiten.begin(), drueben.zeiten.end(),
                                         [&](const auto& z) { return ids.contains(z.first); });
    if (tags.empty() || nurBekannte) {
      cancel();
      // Nothing to compare, so just the two times move on; the next question then starts at the
      // new server time.
      lokSyncAblegen(pfad, [&](lokSyncAnlage& st) {
        st.Seit = drueben.serverZeit;
        st.Zuletzt = base::formatRFC3339(passZeit);
        return false;
      });
      return;
    }
  }

  base::Result<std::vector<lokDbEintrag>> liste = lokDbAlleLoks(ctx, c, {}, token);
  if (!liste) {
    s_.logf("Lokdatenbank-Abgleich: Fahrzeugliste nicht lesbar (%v).", liste.error());
    cancel();
    // The new server time is not stored here, so the next pass gets the same changes again.
    return;
  }
  lokDbEintraege index;
  // If an id appears twice in the list, the first entry stays.
  for (const lokDbEintrag& e : *liste) index.emplace(e.ID, e);

  lokSyncErgebnis e;
  e.pfad = pfad;
  e.serverZeit = drueben.serverZeit;
  e.passZeit = passZeit;
  e.plan = lokSyncPlanen(lv, false, index, stand, konto.UserID, drueben, passZeit);
  for (lokSyncPlanFz& p : lokSyncPlanen(wv, true, index, stand, konto.UserID, drueben, passZeit))
    e.plan.push_back(std::move(p));
  e.geloescht = lokSyncGeloeschtKonflikte(lv, false, drueben.geloescht);
  for (lokSyncKonflikt& k : lokSyncGeloeschtKonflikte(wv, true, drueben.geloescht))
    e.geloescht.push_back(std::move(k));

  for (lokSyncPlanFz& p : e.plan) {
    // Pictures are fetched now because applying may happen under the central lock, where a
    // download would hold up everything else. Removing a step whose picture failed also keeps its
    // common value unchanged.
    std::erase_if(p.Herunter, [&](const lokSyncSchritt& s) {
      if (!s.Feld->Bild) return false;
      const int64_t id = syncGanzzahl(s.Wert);
      base::Result<lokbildAbgelegt> b = s_.lokbilder().lokbildAblegen(ctx, id);
      if (!b) {
        // The field stays different and comes again next pass.
        s_.logf("Lokdatenbank-Abgleich: Bild %d für %s nicht geholt (%v).", id, p.Name, b.error());
        return true;
      }
      e.bilder[p.FzID] = std::move(*b);
      return false;
    });
  }

  e.bestand = lokSyncBestandPlanen(lv, wv, *liste, tags, stand, konto.UserID);
  for (const lokSyncNeu& n : e.bestand->neu) {
    // An id of 0 or below means no picture, so nothing is fetched.
    if (n.E.ImageID <= 0) continue;
    // A picture that fails is missing; the vehicle comes without it.
    if (base::Result<lokbildAbgelegt> b = s_.lokbilder().lokbildAblegen(ctx, n.E.ImageID))
      e.neuBilder[n.E.ID] = std::move(*b);
  }

  std::vector<lokSyncExtra> extras;
  std::vector<lokSyncGruppenTat> taten =
      lokSyncGruppenPlanen(lv, false, index, stand, passZeit.unix(), drueben);
  for (lokSyncGruppenTat& t :
       lokSyncGruppenPlanen(wv, true, index, stand, passZeit.unix(), drueben))
    taten.push_back(std::move(t));
  // The extra request for the groups is made only when a vehicle needs one.
  if (!taten.empty()) {
    const lokSyncGruppenDrueben gd = lokSyncGruppenHolen(ctx, c, token, taten);
    for (const lokSyncGruppenTat& t : taten) {
      auto f = std::find_if(alle.begin(), alle.end(),
                            [&](const lokdbFahrzeug& v) { return v.ID == t.FzID; });
      if (f == alle.end()) continue;
      auto eintrag = index.find(t.LokID);
      // Stands in when the linked entry is not in the list, so the calculation gets an entry
      // without values instead of none.
      const lokDbEintrag leer;
      auto [aenderung, gut] =
          lokSyncGruppenRechnen(gd, t, *f, eintrag == index.end() ? leer : eintrag->second);
      // Without a usable answer the group is left out on both sides: neither sent nor applied.
      if (!gut) continue;
      // The upward part is copied, since the change itself is needed again when the upload's
      // outcome is applied.
      extras.insert(extras.end(), aenderung.Hinauf.begin(), aenderung.Hinauf.end());
      e.gruppen.push_back(std::move(aenderung));
    }
  }

  // Fields and groups go up together, and before anything is applied here, because the outcome
  // decides which values count as common and which become a refusal question.
  e.hoch = lokSyncHinauf(ctx, c, token, e.plan, extras);
  // Holds the vehicles whose entry really was in the list; only their old field questions and
  // refusals may be cleared when applying.
  for (const lokdbFahrzeug& f : alle)
    if (f.LokID != 0 && index.contains(f.LokID)) e.verbunden.insert(f.ID);
  // The planning above reads `stand`, so it is handed over last.
  e.stand = std::move(stand);

  // Must be worked out before `e` is moved away. It looks at planned steps, so the wake-up below
  // can come even if a step was dropped when applying.
  bool wartung = false;
  for (const lokSyncPlanFz& p : e.plan)
    for (const std::vector<lokSyncSchritt>* schritte : {&p.Herunter, &p.Hinauf})
      for (const lokSyncSchritt& s : *schritte)
        wartung = wartung || s.Feld->Schluessel.starts_with("wartung");
  lokSyncAnwenden(std::move(e));
  // Called after the apply, so whoever is woken finds the new values in the project.
  if (wartung && wartungWecken) wartungWecken();
  cancel();
}

void LokSync::lokSyncAnwenden(lokSyncErgebnis e) {
  // A pass changes thousands of fields: worked out under the central lock, it held the tick
  // and every answer for milliseconds. It is worked out on a copy of the vehicles and put in
  // when the vehicles and the sync's section are still what was copied; the other sections'
  // writes (the follower's every tick while trains run) do not matter to it. After a few tries
  // in vain (the vehicles edited meanwhile) it is worked out under the lock.
  constexpr int kVersuche = 3;
  const std::string kAbschnittName(kLokSyncAbschnitt);
  std::optional<lokSyncFrucht> frucht;
  for (int versuch = 0; versuch < kVersuche && !frucht; ++versuch) {
    project::File kopie;
    decltype(s_.project.Locos) lokVorher;
    decltype(s_.project.Wagons) wagenVorher;
    std::optional<json::Raw> standVorher;
    // Gathered apart from the real lists, so an attempt that is thrown away leaves no trace in
    // them.
    lokSyncSchutzListen schutzDazu;
    std::map<std::string, base::Time> neuDazu;
    {
      base::ReadOnlyLock l(s_.mu);
      // The user switched projects during the pass: the results belong to the other one.
      if (s_.projectPath.empty() || s_.projectPath != e.pfad) return;
      lokVorher = s_.project.Locos;
      wagenVorher = s_.project.Wagons;
      // A missing section is remembered as empty, which the check below tells apart from a section
      // that exists.
      if (auto it = s_.project.Sections.find(kAbschnittName); it != s_.project.Sections.end())
        standVorher = it->second;
    }
    kopie.Locos = lokVorher;
    kopie.Wagons = wagenVorher;
    // Applying changes the result it works on, so each attempt gets its own copy and a repeat
    // starts from the untouched one.
    lokSyncErgebnis ek = e;
    lokSyncFrucht f = anwendenIn({kopie, schutzDazu, neuDazu}, ek);
    // The trains are not copied (the follower moves them every tick); their lengths are worked
    // out again under the lock when a vehicle's length changed.
    const bool laengen =
        !laengenGleich(kopie.Locos, lokVorher) || !laengenGleich(kopie.Wagons, wagenVorher);
    // Built, and what the swap-in displaces freed, outside the lock.
    Logbuch::Vorrat eintraege = s_.logbuch().logbuchVorrat("system", f.zeilen, 0);
    // Declared before the lock, like the copies: locals are destroyed in reverse order, so the
    // lock is released first and the old contents are freed after it.
    std::vector<lokSyncSchutzListen::node_type> schutzAlt;
    base::MutexLock l(s_.mu);
    // Checked again because the project may have been switched while the copy was being worked on.
    if (s_.projectPath.empty() || s_.projectPath != e.pfad) return;
    // Unchanged means missing both times, or present both times with equal content. Anything else
    // starts a new attempt with fresh copies, since swapping in would overwrite what was written
    // meanwhile.
    auto stand = s_.project.Sections.find(kAbschnittName);
    if (stand == s_.project.Sections.end() ? standVorher.has_value()
                                           : !standVorher || !(stand->second == *standVorher))
      continue;
    if (!gleich(s_.project.Locos, lokVorher) || !gleich(s_.project.Wagons, wagenVorher)) continue;
    // What the copy held before is freed after the release.
    s_.project.Locos.swap(kopie.Locos);
    s_.project.Wagons.swap(kopie.Wagons);
    // The copy began without sections, so it holds just what the apply put there; the other
    // sections of the project are left alone.
    for (auto& [key, wert] : kopie.Sections) std::swap(s_.project.Sections[key], wert);
    // Needed on the real project, because the copy had no trains whose length could have been set.
    if (laengen) project::ZugLaengenAbleiten(&s_.project);
    lokSyncSchutzDazu(schutz, std::move(schutzDazu), &schutzAlt);
    for (const auto& [id, bis] : neuDazu) neu[id] = bis;
    logbuchEintragenLocked(s_, f, eintraege);
    frucht = std::move(f);
  }
  // Reached after three attempts in vain. Under the lock nobody can interfere, so no comparison is
  // needed, and `e` may be used up because no further attempt follows.
  if (!frucht) {
    // Declared before the lock so that what is left in it is freed after the release. It is filled
    // under the lock because the lines do not exist earlier.
    Logbuch::Vorrat eintraege;
    base::MutexLock l(s_.mu);
    if (s_.projectPath.empty() || s_.projectPath != e.pfad) return;
    frucht = anwendenIn({s_.project, schutz, neu}, e);
    eintraege = s_.logbuch().logbuchVorrat("system", frucht->zeilen, 0);
    logbuchEintragenLocked(s_, *frucht, eintraege);
  }
  if (frucht->standFehler)
    s_.logf("Lokdatenbank-Abgleich: Stand nicht gespeichert (%v).", *frucht->standFehler);
  // From here on the central lock is free again, so saving and pushing do not hold up the others.
  if (frucht->sichern) s_.projektLauf().FlushFollowerSaveNow();
  if (streamMux* m = s_.stroeme().mux()) {
    // The changes of existing vehicles go out first, then the groups, then the newly created
    // vehicles.
    for (const lokSyncFrucht::feldRuf& r : frucht->feldRufe)
      m->dispatchFluechtig("ui", lokSyncZuruf(r.id, r.lok ? &*r.lok : nullptr,
                                              r.wagen ? &*r.wagen : nullptr, r.namen));
    for (const std::vector<std::string>* rufe : {&frucht->gruppenRufe, &frucht->bestandRufe})
      for (const std::string& ruf : *rufe) m->dispatchFluechtig("ui", ruf);
  }
  if (frucht->neueFrage) lokSyncFragenZuruf();
}

// Checks the plan against the target as it is now, since vehicles may have been linked, deleted or
// created after the planning. Replaces the questions about missing links and appends the new
// vehicles together with their state, logbook line and push.
std::pair<std::vector<lokSyncBestandZeile>, std::vector<std::string>> lokSyncBestandAnwendenIn(
    lokSyncZiel z, lokSyncAnlage& st, const lokSyncBestand& plan,
    const std::map<int64_t, lokbildAbgelegt>& bilder, base::Time passZeit) {
  std::set<std::string> ohneId;
  std::set<int64_t> vorhanden;
  auto merken = [&](const auto& liste) {
    for (const auto& v : liste) {
      if (v.LokID == 0)
        ohneId.insert(v.ID);
      else
        vorhanden.insert(v.LokID);
    }
  };
  merken(z.projekt.Locos);
  merken(z.projekt.Wagons);

  // The questions without database link are replaced by this pass's.
  std::erase_if(st.Konflikte, [](const lokSyncKonflikt& k) { return k.Art == "ohneId"; });
  for (const lokSyncKonflikt& k : plan.fragen)
    if (ohneId.contains(k.FzID)) st.Konflikte.push_back(k);

  std::vector<lokSyncBestandZeile> zeilen;
  std::vector<std::string> rufe;
  for (const lokSyncNeu& n : plan.neu) {
    // The insertion fails if a vehicle already has this entry, and also if the plan names the
    // entry twice, so one entry gives at most one vehicle.
    if (!vorhanden.insert(n.E.ID).second) continue;
    auto b = bilder.find(n.E.ID);
    const lokbildAbgelegt bild = b == bilder.end() ? lokbildAbgelegt{} : b->second;
    std::string id, name, fz;
    // The baselines come from the view of a copy, kept while the view is read.
    std::vector<project::Loco> lokKopie;
    std::vector<project::Wagon> wagenKopie;
    std::vector<lokdbFahrzeug> ansicht;
    if (n.Wagen) {
      z.projekt.Wagons.push_back(lokSyncWagenAus(n.E, bild));
      // The view points into its vehicle; a copy of its own keeps it independent of the project's
      // list.
      wagenKopie.push_back(z.projekt.Wagons.back());
      ansicht = lokdbAusWagen(wagenKopie);
      fz = alsJSON(wagenKopie.front());
    } else {
      z.projekt.Locos.push_back(lokSyncLokAus(n.E, bild));
      lokKopie.push_back(z.projekt.Locos.back());
      ansicht = lokdbAusLoks(lokKopie);
      fz = alsJSON(lokKopie.front());
    }
    id = ansicht.front().ID;
    name = ansicht.front().Name;
    st.Verbunden[id] = n.E.ID;
    // Every field that applies to the vehicle starts with its own value as the common one, so a
    // fresh vehicle does not look locally changed in the next pass.
    for (const lokSyncFeld& f : lokSyncFelder) {
      if (!gilt(f, ansicht.front())) continue;
      gemeinsamSetzen(st, id, std::string(f.Schluessel), f.lokal(ansicht.front()));
    }
    z.neu[id] = passZeit.add(kLokSyncNeuZeit);
    zeilen.push_back(lokSyncNeuZeile(n, name));
    // Gives, for a locomotive, {"ui":{"kind":"fahrzeugNeu","wagen":false,"fz":{…}}}. The vehicle
    // is already encoded and must not be quoted again.
    rufe.push_back(std::string(R"({"ui":{"kind":"fahrzeugNeu","wagen":)") +
                   (n.Wagen ? "true" : "false") + R"(,"fz":)" + fz + "}}");
  }
  return {std::move(zeilen), std::move(rufe)};
}

}  // namespace talvor::server
