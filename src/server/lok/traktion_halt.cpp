// When consist commands fail: a follower that does not brake gets its whole train stopped, and
// a halt that failed three times sets every locomotive to 0 at the stations that carry the
// failed locomotives. A halt that does not arrive is the worst failure there is: a locomotive
// runs on while the train logic believes it stands.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/lokindex.h"
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "traktion/mitglieder.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// The short word the operator reads for why a halt did not arrive.
std::string haltFehlerWort(const base::Error* err, const LokNachbarn& n) {
  if (err == nullptr) return "Befehl kam nicht an";
  const std::string& text = err->message();
  // The texts are matched literally, so a changed wording at their source ends in the generic
  // phrase. This test comes before the NACK test: an error that carries both texts is reported as
  // the inactive Gleisprotokoll.
  if ((n.gleisprotokollAus && n.gleisprotokollAus(*err)) ||
      text.find("Gleisprotokoll an der Zentrale nicht aktiv") != std::string::npos)
    return "Gleisprotokoll nicht aktiv";
  if (text.find("vom Gerät abgelehnt (NACK)") != std::string::npos) return "Befehl abgelehnt";
  if (err->is(base::kDeadlineExceeded) || err->is(net::kTimeout)) return "keine Antwort";
  return "Befehl kam nicht an";
}

}  // namespace

// The result is never empty: a name made of blanks counts as none and gives the placeholder.
std::string Lok::traktionZugName(const std::string& zug) {
  const std::string name(base::trimSpace(s_.follower().trainNameOf(zug)));
  return name.empty() ? "Zug ohne Namen" : name;
}

// Returns the id of the train's first locomotive and its last known direction as 1 or -1. An
// unknown train, or one without locomotives, gives an empty id with direction 1, so callers have
// to test the id before they use the pair.
std::pair<std::string, int64_t> Lok::traktionFuehrungFuer(const std::string& zug) {
  std::string lok;
  int64_t adresse = 0;
  {
    // Id and address are copied out under the lock; lastLocoDir is asked after it has been
    // released.
    base::MutexLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains) {
      if (t.ID != zug || t.Locos.empty()) continue;
      lok = t.Locos.front().ID;
      // A lead that the project's locomotive list does not hold keeps address 0, but its id is
      // still returned.
      for (const project::Loco& l : s_.project.Locos) {
        if (l.ID == lok) {
          adresse = l.Address;
          break;
        }
      }
      break;
    }
  }
  if (lok.empty()) return {"", 1};
  // Anything but "reverse" counts as forward, including a direction nobody has recorded yet.
  return {lok, lastLocoDir(adresse) == "reverse" ? -1 : 1};
}

// Lists the locomotives of a train as targets, one per key and in train order. An unknown train
// gives an empty list.
std::vector<traktionZiel> Lok::traktionZugZiele(const std::string& zug) {
  std::vector<traktionZiel> aus;
  base::MutexLock lock(s_.mu);
  const std::string standard = defaultDriveInterfaceIDLocked();
  for (const project::Train& t : s_.project.Trains) {
    if (t.ID != zug) continue;
    std::set<std::string> gesehen;
    // An address of 0 or below is dropped before its key is noted. Members with the keys k1, k2,
    // k1 give two targets, and the first k1 is the one kept.
    for (const traktion::traktionMitglied& m :
         traktion::traktionLoks(&s_.project, &t, standard).loks)
      if (m.addr > 0 && gesehen.insert(m.key).second) aus.push_back(m);
    break;
  }
  return aus;
}

// Appends to aus without clearing it, and an address appears twice when two of the trains name the
// same locomotive. Unknown trains and vehicles without a usable address are skipped silently.
void Lok::traktionZugAdressen(const std::vector<std::string_view>& zuege,
                              std::vector<int64_t>& aus) {
  base::MutexLock lock(s_.mu);
  // Asked every tick for every driving train: both lists are looked up through indexes the
  // engine's thread keeps, not walked per train.
  thread_local project::ZugIndex zugIndex;
  thread_local project::LokIndex lokIndex;
  // The indexes outlive the call, so both are handed the current project lists before the first
  // lookup. The pointers they give out are used only while the lock is held.
  zugIndex.neu(s_.project.Trains);
  lokIndex.neu(s_.project.Locos);
  for (const std::string_view zug : zuege) {
    const project::Train* t = zugIndex.mit(zug);
    if (t == nullptr) continue;
    for (const project::TrainVehicle& v : t->Locos)
      if (const project::Loco* l = lokIndex.mit(v.ID); l != nullptr && l->Address > 0)
        aus.push_back(l->Address);
  }
}

// Stops a whole train through its lead because a follower ignored the brake command. The
// operator's message depends on whether the halt got into the queue; if it did not, the text asks
// for ALLE HALT.
void Lok::traktionZugAnhalten(const std::string& zug, const std::string& lokName,
                              const base::Error& err) {
  const std::string name = traktionZugName(zug);
  // Raised before the halt is queued, so that the steps queued earlier for this train are already
  // obsolete when the halt joins them.
  traktionGenHoch(zug);
  auto [fuehrung, richtung] = traktionFuehrungFuer(zug);
  bool eingereiht = false;
  if (!fuehrung.empty() && nachbarn.enqueueDriveCmd) {
    driveCmd c;
    c.trainID = zug;
    c.locoID = fuehrung;
    c.step = 0;
    // The halt repeats the lead's last known direction, so that stopping does not also ask for a
    // reversal.
    c.dir = richtung;
    c.reason = "Mitläufer reagiert nicht";
    eingereiht = nachbarn.enqueueDriveCmd(c);
  }
  // Offered whether or not the halt was queued. The reason is left empty; for an automatic train
  // still under way traktionStoppBeantworten puts in a general one.
  if (nachbarn.traktionStoppAnbieten) nachbarn.traktionStoppAnbieten(zug, "");
  // True means that the halt was queued, not that the train stands.
  if (eingereiht) {
    s_.logbuch().logbuchAppendServer(
        "fahr", name,
        base::sprintf("Mitläufer „%s“ reagiert nicht auf den Bremsbefehl — der Zug wird "
                      "angehalten.",
                      lokName),
        3);
    s_.logf("Mehrfachtraktion: %s — Mitläufer „%s“ reagiert nicht (%v), der Zug wird angehalten.",
            name, lokName, err);
    return;
  }
  s_.logbuch().logbuchAppendServer(
      "fahr", name,
      base::sprintf("Mitläufer „%s“ reagiert nicht auf den Bremsbefehl — der Halt kam nicht in "
                    "den Sender, bitte ALLE HALT.",
                    lokName),
      3);
  s_.logf(
      "🛑 Mehrfachtraktion: %s — Mitläufer „%s“ reagiert nicht (%v), der Halt kam nicht "
      "in "
      "den Sender.",
      name, lokName, err);
}

void Lok::traktionHaltGescheitert(const base::Error& err, const driveCmd& c) {
  const traktionFehler* f = err.as<traktionFehler>();
  // "-" marks a locomotive that the project no longer has. With {"-", "-"} there is no station to
  // stop, so the alarm announcing ALLE-Loks-0 is left out and traktionEskalieren writes its own
  // line; {"-", "z1"} still raises it. The explicit empty test is needed because all_of is true
  // for an empty list.
  const bool nurFehlend =
      f != nullptr && !f->itfs.empty() &&
      std::all_of(f->itfs.begin(), f->itfs.end(), [](const std::string& i) { return i == "-"; });
  if (!nurFehlend) {
    s_.logf(
        "🛑 Fahren V2 ALARM: HALT für %s dreimal fehlgeschlagen (%v) — eskaliere auf "
        "ALLE-Loks-0!",
        traktionZugName(c.trainID), err);
  }
  const std::vector<std::string> itfs = traktionEskalieren(err, c.emergency);
  // No station could be addressed, so the engine gets no escalation report that claims locomotives
  // were set to 0.
  if (itfs.empty()) return;
  std::optional<traktionFehler> fehler;
  if (f != nullptr) fehler = *f;
  // The hook replaces the method below, it does not run in addition. An error of another type
  // leaves fehler empty, and the method then does nothing.
  if (nachbarn.traktionEskaliertEntwaffnen)
    return nachbarn.traktionEskaliertEntwaffnen(fehler, itfs, c);
  traktionEskaliertEntwaffnen(fehler, itfs, c);
}

// Turns the failed entries into stations and halts those. The result holds the entries as the
// error wrote them, not device ids: if "" resolves to z1, then {"", "z1", "-"} returns {"", "z1"}
// while one device is stopped.
std::vector<std::string> Lok::traktionEskalieren(const base::Error& err, bool nothalt) {
  const traktionFehler* f = err.as<traktionFehler>();
  // An error that names no targets becomes the single entry "?", which resolves to no interface
  // and ends in the alarm to stop the locomotive by hand.
  const std::vector<std::string> eintraege = f ? f->itfs : std::vector<std::string>{"?"};
  std::vector<std::string> aus;
  std::vector<drv::Device> geraete;
  std::set<std::string> gesehen;
  for (const std::string& e : eintraege) {
    if (!gesehen.insert(e).second) continue;
    if (e == "-") {
      s_.logf(
          "🛑 Fahren V2 ALARM: die Lok dieses Halts gibt es im Projekt nicht mehr, ihre "
          "Adresse ist unbekannt — Lok VON HAND stoppen (ALLE-HALT/Strom)!");
      continue;
    }
    std::optional<project::Interface> itf;
    if (e != "?") itf = s_.treiber().interfaceByRoleOrID("drive", e);
    if (!itf) {
      s_.logf(
          "🛑 Fahren V2 ALARM: kein Fahr-Interface auflösbar — Lok VON HAND stoppen "
          "(ALLE-HALT/Strom)!");
      continue;
    }
    aus.push_back(e);
    // "" and the standard interface's id are one station: it is stopped once.
    if (std::none_of(geraete.begin(), geraete.end(),
                     [&](const drv::Device& d) { return d.ID == itf->ID; }))
      geraete.push_back(deviceFromInterface(*itf));
  }
  // Waits until the stations have reported or the common deadline has passed. The outcome is not
  // looked at, so aus names the stations addressed, not those where each locomotive confirmed.
  if (!geraete.empty()) haltJeZentraleMit(geraete, nothalt);
  return aus;
}

void wiederholBuch::nennen(const std::string& station) {
  base::MutexLock lock(mu_);
  genannt_.insert(station);
}

// Decides when a line about a second attempt may appear. Without a book, lines marked immer run at
// once and the others are dropped. With a book, lines wait until gemeldet, so they do not precede
// the report they refer to.
void wiederholBuch::zeile(wiederholBuch* buch, const std::string& station,
                          std::function<void()> bericht, bool immer) {
  if (buch == nullptr) {
    if (immer) bericht();
    return;
  }
  bool jetzt = false;
  {
    base::MutexLock lock(buch->mu_);
    // Test and append share one lock with gemeldet: a line is either in the list when gemeldet
    // empties it or finds frei_ set, and so none gets stuck.
    if (!buch->frei_) {
      buch->frueh_.push_back({station, std::move(bericht), immer});
      return;
    }
    jetzt = immer || buch->genannt_.contains(station);
  }
  // Runs after the lock is released, so a report may take other locks or use the book itself.
  if (jetzt) bericht();
}

// To be called once the first result has been reported; stations have to be named before that. If
// lines are held for A, for B and one marked immer, and A alone is named, then A's line and the
// marked one run and B's is dropped.
void wiederholBuch::gemeldet() {
  std::vector<std::function<void()>> berichte;
  {
    base::MutexLock lock(mu_);
    frei_ = true;
    for (wiederholZeile& z : frueh_)
      if (z.immer || genannt_.contains(z.station)) berichte.push_back(std::move(z.bericht));
    frueh_.clear();
  }
  for (const std::function<void()>& b : berichte) b();
}

namespace {

std::string lokAnzeigeName(const placedLocoCmd& p) {
  const std::string name(base::trimSpace(p.name));
  return name.empty() ? base::sprintf("Lok %d", p.addr) : name;
}

}  // namespace

// Sets the placed locomotives to 0 with one task per station and gathers the results until a
// common deadline. A task that misses it keeps working, and failed locomotives get their second
// attempt in the same task after the caller has its result.
haltJeZentraleErgebnis Lok::haltJeZentraleMit(const std::vector<drv::Device>& geraete, bool nothalt,
                                              const std::set<std::string>& ohne, bool eichStopp,
                                              std::function<bool()> gilt,
                                              std::shared_ptr<wiederholBuch> buch) {
  struct fertig {
    size_t pos = 0;
    int64_t anzahl = 0;
    std::vector<std::string> fehlgeschlagen{};
    std::vector<std::string> zuege{};
  };
  haltJeZentraleErgebnis aus;
  if (geraete.empty()) return aus;
  std::function<bool()> abbrechen;
  if (gilt) abbrechen = [gilt] { return !gilt(); };
  // Room for every station's result, so a station that reports late never waits.
  auto ergebnisse = base::Chan<fertig>::make(geraete.size());
  for (size_t i = 0; i < geraete.size(); ++i) {
    // Everything but this is captured by value, because a task can outlive the call once the
    // deadline has passed.
    engineAufgabe([this, i, nothalt, ohne, eichStopp, gilt, abbrechen, buch, dev = geraete[i],
                   ergebnisse](base::Context ctx) {
      auto [anzahl, nochmal] = placedLoksNullen(ctx, nothalt, ohne, abbrechen, dev);
      if (eichStopp && (!gilt || gilt()) && nachbarn.einmessAllHaltStop)
        nachbarn.einmessAllHaltStop(ctx, nothalt, dev);
      fertig f{.pos = i, .anzahl = anzahl, .fehlgeschlagen = {}};
      for (const placedLocoCmd& p : nochmal) {
        f.fehlgeschlagen.push_back(lokAnzeigeName(p));
        for (const std::string& z : p.zuege)
          if (std::find(f.zuege.begin(), f.zuege.end(), z) == f.zuege.end()) f.zuege.push_back(z);
      }
      // Offered before the second attempt, so the caller does not wait through its pause. The
      // names and trains are already copied into f, which lets nochmal be moved away afterwards.
      ergebnisse.offer(std::move(f), base::Offer::reportFull);
      if (!nochmal.empty())
        haltWiederholen(ctx, nothalt, std::move(nochmal), gilt, kHaltWiederholPause, buch, dev);
    });
  }
  std::vector<bool> gemeldet(geraete.size(), false);
  size_t offen = geraete.size();
  bool abgelaufen = false;
  // One deadline for all stations together; it does not start anew with each result.
  base::Timer frist = s_.clock().newTimer(kHaltJeZentraleFrist);
  while (offen > 0 && !abgelaufen) {
    base::select(base::recvCase(ergebnisse,
                                [&](std::optional<fertig> f) {
                                  if (!f) return;
                                  gemeldet[f->pos] = true;
                                  --offen;
                                  aus.anzahl += f->anzahl;
                                  if (!f->fehlgeschlagen.empty()) {
                                    // Naming the station here lets a later success line through,
                                    // since the caller gets this station reported as failed.
                                    if (buch) buch->nennen(geraete[f->pos].ID);
                                    const std::string& id = geraete[f->pos].ID;
                                    aus.fehlZentralen.push_back(
                                        {id, traktionZentraleName(id), std::move(f->zuege)});
                                  }
                                  for (std::string& n : f->fehlgeschlagen)
                                    aus.fehlgeschlagen.push_back(std::move(n));
                                }),
                 base::recvCase(frist.c(), [&] { abgelaufen = true; }));
  }
  frist.stop();
  if (offen == 0) return aus;
  std::string namen;
  for (size_t i = 0; i < geraete.size(); ++i) {
    if (gemeldet[i]) continue;
    aus.offen.push_back(traktionZentraleName(geraete[i].ID));
    // A late station counts as failed too, with no trains known and the last field true to tell it
    // apart. It is not named in the book here, so on that account a late success stays out of the
    // logbook, while a late failure is written regardless.
    aus.fehlZentralen.push_back({geraete[i].ID, aus.offen.back(), {}, true});
    namen += (namen.empty() ? "" : ", ") + aus.offen.back();
  }
  s_.logf(
      "ALLE-Loks-0: %s nach %.1f s noch nicht fertig — der Halt dort läuft weiter; was "
      "scheitert, steht gleich hier.",
      namen, std::chrono::duration<double>(kHaltJeZentraleFrist).count());
  return aus;
}

// Gives each failed locomotive one more attempt after the pause. A cancelled context ends it
// without a line.
void Lok::haltWiederholen(const base::Context& ctx, bool nothalt, std::vector<placedLocoCmd> fehl,
                          const std::function<bool()>& gilt, base::Duration pause,
                          const std::shared_ptr<wiederholBuch>& buch, const drv::Device& dev) {
  if (!s_.clock().sleepCtx(ctx, pause)) return;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    // Fetched after the pause, so a registry exchanged meanwhile is the one used; the shared
    // pointer keeps it alive during the sending.
    reg = s_.drivers;
  }
  auto [ctl, _] = lokTreiber(reg.get(), dev);
  if (!ctl) return;
  const std::string station = traktionZentraleName(dev.ID);
  for (const placedLocoCmd& p : fehl) {
    // Asked again before each locomotive, because the halt can lose its validity while earlier
    // ones are being sent.
    if (gilt && !gilt()) return;
    const std::string lok = lokAnzeigeName(p);
    if (base::Result<void> r = placedLokNullen(ctx, ctl, nothalt, dev, p); !r) {
      s_.logf("🛑 %s an %s: Halt nicht angekommen — Zentrale nicht erreichbar (%v)", lok,
              station, r.error());
      wiederholBuch::zeile(
          buch.get(), "",
          [this, lok, station] {
            s_.logbuch().logbuchAppendServer(
                "geraet", station,
                base::sprintf("%s an %s: Halt nicht angekommen — Zentrale nicht erreichbar", lok,
                              station),
                3);
          },
          true);
      continue;
    }
    s_.logf("Loks-auf-0 (Adr %d): im zweiten Versuch angekommen.", p.addr);
    wiederholBuch::zeile(
        buch.get(), dev.ID,
        [this, lok, station] {
          s_.logbuch().logbuchAppendServer(
              "strom", station,
              base::sprintf("%s an %s: im zweiten Versuch auf Fahrstufe 0 gekommen.", lok, station),
              1);
        },
        false);
  }
}

// The same input has to give the same text: traktionEskalationMelden compares the sentence with
// the stored reason to recognise a repeat.
std::string traktionEskalationSatz(const follower::traktionEskalation& e, bool automatik,
                                   bool gebucht) {
  const char* weiter =
      automatik ? (gebucht ? " Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. "
                             "Prüfen, dann neu abfahren oder den Fahrweg von Hand freigeben."
                           : " Der Zug ist aus der Automatik genommen. Prüfen, dann neu abfahren.")
                : (gebucht ? " Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den "
                             "Fahrweg von Hand freigeben."
                           : " Prüfen, dann neu abfahren.");
  return base::sprintf("„%s“ ließ sich nicht anhalten (%s) — an %s wurden alle Loks auf 0 gesetzt.",
                       e.zug, e.grund, e.zentralen) +
         weiter;
}

follower::traktionEskalation Lok::traktionEskalationVon(const std::string& zug,
                                                        const traktionFehler& fehler,
                                                        const std::vector<std::string>& itfs) {
  // The stations concerned among the failed targets, and the first failure's word.
  std::vector<std::string> zentralen;
  std::optional<std::string> wort;
  for (size_t i = 0; i < fehler.ziele.size(); ++i) {
    const traktionZiel& z = fehler.ziele[i];
    // With itfs {z1} and failed targets at z2, z1, z1, the report names z1 once and takes its word
    // from the second error, the first one that belongs to a stopped station.
    if (std::find(itfs.begin(), itfs.end(), z.itf) == itfs.end()) continue;
    const std::string name = traktionZentraleName(z.itf);
    if (std::find(zentralen.begin(), zentralen.end(), name) == zentralen.end())
      zentralen.push_back(name);
    if (!wort && i < fehler.errs.size()) wort = haltFehlerWort(&fehler.errs[i], nachbarn);
  }
  // No failed target matches a stopped station, so all stopped stations are named, with the
  // generic word as reason.
  if (zentralen.empty())
    for (const std::string& i : itfs) zentralen.push_back(traktionZentraleName(i));
  follower::traktionEskalation e{.zug = zug, .zentralen = "", .grund = ""};
  for (const std::string& z : zentralen) e.zentralen += (e.zentralen.empty() ? "" : ", ") + z;
  e.grund = wort.value_or(haltFehlerWort(nullptr, nachbarn));
  return e;
}

void Lok::traktionEskaliertEntwaffnen(const std::optional<traktionFehler>& fehler,
                                      const std::vector<std::string>& itfs, const driveCmd& c) {
  if (!fehler) return;
  bool da = false;
  {
    base::MutexLock lock(s_.mu);
    // The train can have been deleted since the command was queued; then there is nothing left to
    // disarm.
    da = project::zugMit(s_.project, c.trainID) != nullptr;
  }
  if (!da) return;
  // Kept as a local value, because the logbook fallback still needs it after the message has been
  // moved into the inbox.
  const follower::traktionEskalation e =
      traktionEskalationVon(traktionZugName(c.trainID), *fehler, itfs);
  // Commands queued before the escalation must not set the train moving again.
  traktionGenHoch(c.trainID);
  follower::followerInput m;
  m.traktionStopp =
      follower::traktionStoppMsg{.Train = c.trainID, .Grund = "", .Esk = e, .Ohne = ""};
  // The engine words and books the report; only when it cannot hear of it, it is booked here.
  if (!s_.follower().inbox().offer(std::move(m), base::Offer::reportFull))
    s_.logbuch().logbuchAppendServer("fahr", e.zug, traktionEskalationSatz(e, false, false), 3);
}

std::string Lok::traktionEskalationMelden(const follower::traktionStoppMsg& m,
                                          const follower::autoState* a, bool gebucht) {
  // m.Esk has to be set; the caller tests it.
  const follower::traktionEskalation& e = *m.Esk;
  const std::string satz = traktionEskalationSatz(e, a != nullptr && a->On, gebucht);
  // A train already standing with this very sentence has had it booked, so a repeated escalation
  // adds no second entry. One still marked as departed is booked again.
  if (a != nullptr && !a->Departed && a->WaitWhy == satz) return satz;
  s_.logbuch().logbuchAppendServer("fahr", e.zug, satz, 3);
  return satz;
}

void Lok::traktionStoppBeantworten(follower::followerLauf& lauf,
                                   const follower::traktionStoppMsg& m) {
  Fahrauftraege::followerAnswerTraktionStopp(lauf, m);
  std::string grund = m.Grund;
  auto it = lauf.autoSt.find(m.Train);
  follower::autoState* a = it == lauf.autoSt.end() ? nullptr : &it->second;
  if (m.Esk) {
    // The dispatcher belongs to the engine task, which runs this.
    const bool gebucht = s_.dispatcher && s_.dispatcher->held.contains(m.Train);
    // The full sentence takes the place of the message's own reason and becomes what the train
    // shows as waiting for.
    grund = traktionEskalationMelden(m, a, gebucht);
  }
  if (a == nullptr) return;
  // An automatic train the halt leaves standing without a reason gets one: the halt's sender
  // (a follower that did not brake, say) gave none.
  if (grund.empty() && a->On && a->Departed && a->WaitWhy.empty())
    grund = "Mehrfachtraktion angehalten — Automatik aus und wieder an schickt den Zug weiter";
  // A new reason is stored even for a train already standing. Without a reason a departed train is
  // merely marked as standing and keeps its old text. If nothing changes, the method returns
  // before the broadcast.
  if (!grund.empty() && (a->Departed || a->WaitWhy != grund)) {
    a->Departed = false;
    a->WaitWhy = grund;
  } else if (grund.empty() && a->Departed) {
    a->Departed = false;
  } else {
    return;
  }
  if (s_.follower().followerBroadcastAutoMode)
    s_.follower().followerBroadcastAutoMode(m.Train, a->Mode, a->On, false, a->WaitWhy);
}

}  // namespace talvor::server
