/*
 * Connects the automation host to the follower engine and builds the layout picture for each of
 * its cycles. One wiring call fills the slots through which the engine, the drive orders and the
 * picture builder reach the other methods. The picture is kept between calls: every source is
 * compared by content, pointer or change count with what it was last built from, and only the
 * parts that differ are built again. Project data is copied under the central lock and then used
 * without it, which works because the kept copy belongs to the engine task alone. Trains are
 * entered into the blocks last, so the next call must first undo those entries.
 */
#include "server/ablauf/ablauf.h"

#include <algorithm>

#include "ablauf/aktoren.h"
#include "ablauf/herkunft.h"
#include "ablauf/katalog.h"
#include "ablauf/wunsch.h"
#include "ablauf/zeit.h"
#include "base/mutex.h"
#include "base/text_trim.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/weichen/weichen.h"
#include "verfolgung/heck.h"

namespace talvor::server {

Ablauf::Ablauf(Server& s) : s_(s) {
  // Built here, before any task starts, so no task ever pays for the first build.
  ablauf::katalogBauen();
  ablauf::zeitPruefungenEinsetzen(pruefungen);
  ablauf::herkunftPruefungenEinsetzen(pruefungen);
  ablauf::aktorenEinsetzen(werk);
}

// The lambdas capture this object, so it must outlive every server part whose slots are filled
// here. Until this has run, those slots are empty and give their neutral answers.
void Ablauf::anschliessen() {
  FollowerNachbarn& n = s_.follower().nachbarn;
  n.loadAblaufPlaene = [this] { loadAblaufPlaene(); };
  n.ablaufWerkNeuLaden = [this] { ablaufWerkNeuLaden(); };
  n.ablaufKaltstart = [this] { ablaufKaltstart(); };
  n.ablaufHallo = [this](json::Value::Object& h) { ablaufHallo(h); };
  // Plan functions third, plan turnouts fourth, plan switching fifth and plan routes sixth in the
  // sender order.
  if (n.sender.size() < 6) n.sender.resize(6);
  // Indices count from zero, so index 2 is the third sender. The resize above only grows the list,
  // so longer lists and entries already set stay as they are.
  n.sender[2] = [this](base::Context ctx) { startFunktionSender(ctx); };
  n.sender[3] = [this](base::Context ctx) { startWeicheSender(ctx); };
  n.sender[5] = [this](base::Context ctx) { startAblaufFahrtSender(ctx); };
  schaltAnschliessen();
  s_.follower().takt.ablaufTick = [this](const std::vector<follower::FollowerEvent>& events,
                                         const follower::BlockBelegung& bloecke,
                                         const follower::MelderBelegung& melder, base::Time now,
                                         follower::followerLauf* lauf) {
    ablaufTick(events, bloecke, melder, now, lauf);
  };
  nachbarn.fahrstrasseSchreiben = [this](const ablauf::Schreibwunsch& w, const ablaufTaktLage& l) {
    ablaufFahrstrasseSchreiben(w, l);
  };
  nachbarn.fahrtAusfuehren = [this](const base::Context&, const ablaufFahrtCmd& c) {
    ablaufFahrtAusfuehren(c);
  };
  nachbarn.freigabeSchreiben = [this](const ablauf::Schreibwunsch& w, const std::string& zug,
                                      const ablaufTaktLage& l) {
    // Without the cycle's orders there is no wait to clear, and the release is dropped.
    if (l.orders) ablaufFreigeben(zug, *l.orders, w);
  };
  nachbarn.abfahrten = [this](const ablaufTaktLage& l) -> std::vector<ablauf::Abfahrt> {
    if (!l.orders || !l.trainSt) return {};
    // The classes are read only when a train waits at all.
    if (std::none_of(l.orders->begin(), l.orders->end(),
                     [](const auto& o) { return o.second.FreigabeWartet; }))
      return {};
    return ablaufWartende(*l.orders, *l.trainSt, ablaufZugGattungen());
  };
  s_.follower().takt.ablaufFreigabeWacht =
      [this](std::map<std::string, follower::goOrder>& orders, const follower::ZugStaende& trainSt,
             base::Time now) { ablaufFreigabeWacht(orders, trainSt, now); };
  s_.fahrauftraege().nachbarn.ablaufFreigabeNoetig = [this](const std::string& zug,
                                                            const std::string& block) {
    return ablaufFreigabeNoetig(zug, block);
  };
  nachbarn.fahrstufeSchreiben = [this](const ablauf::Schreibwunsch& w, const std::string& lok,
                                       const ablaufTaktLage& l) {
    ablaufFahrstufeSchreiben(w, lok, l);
  };
  nachbarn.ablaufTempoListe = [this] { return ablaufTempoListe(); };
  nachbarn.tempoPruefen = [this](const ablauf::Plan& p) { return ablaufTempoBefunde(p); };
  bild.tempi = [this] { return ablaufTempi(); };
  nachbarn.weicheSchreiben = [this](const ablauf::Schreibwunsch& w, const ablaufTaktLage& l) {
    ablaufWeicheSchreiben(w, l);
  };
  nachbarn.ablaufWeichen = [this] { return ablaufWeichen(); };
  nachbarn.weichenPruefen = [this](const ablauf::Plan& p) { return ablaufWeichenBefunde(p); };
  bild.weichenTypen = [this] { return ablaufWeichenTypenGeteilt(); };
  // Answers with a list for any type, even an empty one, so once this slot is filled lagenWerte no
  // longer reaches its own default pair.
  bild.lagenTabelle = [](const std::string& typ) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> werte;
    for (const ablauf::weichenLage& l : ablauf::weichenLagenFuer(typ)) werte.push_back(l.Wert);
    return werte;
  };
  bild.zugFahrten = [this](const std::map<std::string, follower::goOrder>* orders,
                           const follower::ZugStaende* trainSt) {
    return ablaufZugFahrten(orders, trainSt);
  };
  bild.wagenlaengen = [this] { return ablaufWagenlaengenGeteilt(); };
  bild.auslaufCm = [this](const follower::ZugStaende* trainSt) { return ablaufAuslauf(trainSt); };
  nachbarn.wagenPruefen = [this](const ablauf::Plan& p) { return ablaufWagenBefunde(p); };
  nachbarn.fahrtStaendeUebergeben = [this] { fahrtStaendeUebergeben(); };
  // Called by the live push under the central lock (checked at run time).
  nachbarn.fahrplanStandLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return fahrplanStandLocked();
  };
  nachbarn.ablaufBahnhoefe = [this] { return ablaufBahnhoefe(); };
  nachbarn.ablaufFahrziele = [this] { return ablaufFahrziele(); };
  // The snapshot's builders run under the central lock the snapshot holds (checked at run time).
  bild.tastenGehaltenLocked = [this](std::map<std::string, bool>& tasten, base::Time now)
                                  TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                                    // The compile-time lock analysis is switched off for this
                                    // lambda, so this check at run time takes its place.
                                    s_.mu.assertHeld();
                                    tastenGehaltenLocked(tasten, now);
                                  };
}

// Looks under the read lock first and takes the writing lock only when a push button has run out.
// A button counts as expired from its end time on: held until 10:00:05, it is already expired at
// 10:00:05.
std::map<std::string, bool> Ablauf::ablaufTastenStand(base::Time now) {
  std::map<std::string, bool> tasten;
  {
    // Forgetting an expired push button is the only change: without one the section only
    // reads, and the caches keyed by the lock's change count stay good.
    base::ReadOnlyLock lock(s_.mu);
    if (std::none_of(tasten_.begin(), tasten_.end(),
                     [&](const auto& t) { return !now.before(t.second); })) {
      // The latched buttons are assigned and the held ones added to them; the other way round the
      // assignment would drop the held ones.
      if (bild.schalterGerastetLocked) tasten = bild.schalterGerastetLocked();
      if (bild.tastenGehaltenLocked) bild.tastenGehaltenLocked(tasten, now);
      return tasten;
    }
  }
  // Between the two locks another task may have changed the buttons, so everything is collected
  // again from the start and nothing from the first look is used.
  base::MutexLock lock(s_.mu);
  if (bild.schalterGerastetLocked) tasten = bild.schalterGerastetLocked();
  if (bild.tastenGehaltenLocked) bild.tastenGehaltenLocked(tasten, now);
  return tasten;
}

std::map<std::string, std::map<std::string, int64_t>> Ablauf::ablaufFnKarteLocked() {
  s_.mu.assertHeld();
  std::map<std::string, std::map<std::string, int64_t>> karte;
  for (const project::Loco& l : s_.project.Locos) {
    std::map<std::string, int64_t> fns;
    // The prefix keeps a name and an icon with the same text apart, as in "name:Licht" and
    // "icon:Licht". Texts are trimmed before they get here, and try_emplace leaves the number of
    // the first function in place when a key repeats.
    auto eintragen = [&fns](std::string_view art, std::string_view text, int64_t nummer) {
      std::string key;
      key.reserve(art.size() + text.size());
      key.append(art).append(text);
      fns.try_emplace(std::move(key), nummer);
    };
    for (const project::LocoFunction& f : l.Functions) {
      if (std::string_view n = base::trimSpace(f.Name); !n.empty()) eintragen("name:", n, f.F);
      if (std::string_view i = base::trimSpace(f.Icon); !i.empty()) eintragen("icon:", i, f.F);
    }
    if (!fns.empty()) karte.insert_or_assign(karte.end(), "lok:" + l.ID, std::move(fns));
  }
  return karte;
}

// Trains without a locomotive get no zugLok entry, and locomotives whose address is 0 or below get
// no address entry, so no actor states are later derived for them. With a repeated id the last
// entry wins.
ablaufProjekt Ablauf::ablaufProjektLocked() {
  s_.mu.assertHeld();
  ablaufProjekt p;
  for (const project::Train& z : s_.project.Trains) {
    p.gattung.insert_or_assign(z.ID, z.Gattung);
    p.laenge.insert_or_assign(z.ID, z.LenCm);
    if (!z.Locos.empty()) p.zugLok.insert_or_assign(z.ID, "lok:" + z.Locos.front().ID);
  }
  for (const project::Loco& l : s_.project.Locos)
    if (l.Address > 0) p.lokAdressen.insert_or_assign("lok:" + l.ID, l.Address);
  p.lokFunktionen = ablaufFnKarteLocked();
  return p;
}

std::vector<std::string> Ablauf::lagenWerte(const std::string& typ) {
  // Only an empty slot or an answer without a value leads to the default pair; a table that is
  // present but empty is returned as it is.
  if (bild.lagenTabelle)
    if (std::optional<std::vector<std::string>> t = bild.lagenTabelle(typ)) return *t;
  return {"gerade", "abzweig"};
}

const ablaufProjekt& Ablauf::ablaufProjektAktuellLocked() {
  s_.mu.assertHeld();
  // Under the lock no other section can end, so the count read here is the project's.
  const uint64_t stand = s_.mu.writeCount();
  // The kept count starts without a value and so differs from any count, which makes the first
  // call build. Any write under the central lock triggers a rebuild, even one that left the trains
  // and locomotives alone.
  if (vorrat_.projektBei != stand) {
    vorrat_.projekt = ablaufProjektLocked();
    vorrat_.projektBei = stand;
    // This number, not the lock's count, tells ablaufBild whether its copies of the project's data
    // are out of date.
    ++vorrat_.projektNr;
    neuProjekt_.fetch_add(1, std::memory_order_relaxed);
  }
  return vorrat_.projekt;
}

std::map<std::string, bool> Ablauf::ablaufAktorStand(
    const std::map<std::string, int64_t>& lokAdressen,
    const std::map<std::string, int64_t>& weichenLagen,
    const std::map<std::string, std::string>& typen) {
  // One look at the function memory for all locomotives rather than one per address.
  return aktorStandAus(lokAdressen,
                       lokAdressen.empty() ? std::map<int64_t, std::vector<int64_t>>{}
                                           : s_.lok().lastLocoFnsSnapshot(),
                       weichenLagen, typen);
}

// Stores only what is on, so a missing key means off. A locomotive "lok:7" at address 3 with
// remembered functions 0 and 2 gives "lok:7|F0" and "lok:7|F2". Locomotives sharing an address
// each get the keys for it.
std::map<std::string, bool> Ablauf::aktorStandAus(
    const std::map<std::string, int64_t>& lokAdressen,
    const std::map<int64_t, std::vector<int64_t>>& fns,
    const std::map<std::string, int64_t>& weichenLagen,
    const std::map<std::string, std::string>& typen) {
  std::map<std::string, bool> an;
  for (const auto& [lok, adresse] : lokAdressen) {
    auto it = fns.find(adresse);
    if (it == fns.end()) continue;
    for (int64_t fn : it->second) an.insert_or_assign(lok + "|F" + std::to_string(fn), true);
  }
  // Each type's table once.
  std::map<std::string, std::vector<std::string>> tabellen;
  for (const auto& [id, lage] : weichenLagen) {
    auto t = typen.find(id);
    // The conditional yields a temporary string in either case; binding it to a const reference
    // keeps it alive to the end of this loop pass.
    const std::string& typ = t == typen.end() ? std::string() : t->second;
    auto tab = tabellen.find(typ);
    if (tab == tabellen.end()) tab = tabellen.emplace(typ, lagenWerte(typ)).first;
    const std::vector<std::string>& tabelle = tab->second;
    // A stored position outside the type's table has no value to name, so the turnout adds no key.
    // With the default pair, position 1 of turnout W1 gives "weiche:W1|abzweig", while position 2
    // is skipped.
    if (lage < 0 || lage >= static_cast<int64_t>(tabelle.size())) continue;
    const std::string& wert = tabelle[static_cast<size_t>(lage)];
    if (!wert.empty()) an.insert_or_assign("weiche:" + id + "|" + wert, true);
  }
  return an;
}

const ablauf::Bild& Ablauf::ablaufBild(const std::vector<follower::FollowerEvent>& events,
                                       const follower::BlockBelegung* bloecke,
                                       const follower::MelderBelegung* melder, base::Time now,
                                       const std::map<std::string, follower::goOrder>* orders,
                                       const follower::ZugStaende* trainSt,
                                       const follower::FahrKarte* topo) {
  bildVorrat& v = vorrat_;
  ablauf::Bild& b = v.bild;
  // The picture object is reused, so departures of an earlier cycle would remain without this.
  // They are not filled in here.
  b.Abfahrten.clear();
  // 1. Model time, buttons, now.
  b.Zeit = -1;
  b.ZeitTag = 0;
  if (bild.modellZeit) std::tie(b.Zeit, b.ZeitTag) = bild.modellZeit();
  // Takes the central lock itself, so it has to stay outside the locked section of step 4.
  b.Tasten = ablaufTastenStand(now);
  b.Jetzt = now;
  // 2., 3. Occupancy as decided: built again only when it changed. Otherwise the blocks the
  // trains went into last time get their occupancy back, and the trains go in anew below.
  const bool blockWechsel = bloecke ? v.bloecke != *bloecke : v.bloecke.has_value();
  if (blockWechsel) {
    b.Blocks.clear();
    if (bloecke)
      for (const auto& [id, belegt] : *bloecke)
        b.Blocks.emplace_hint(b.Blocks.end(), "block:" + id,
                              ablauf::BlockBild{.Belegt = belegt, .Zuege = {}});
    if (bloecke)
      v.bloecke = *bloecke;
    else
      v.bloecke.reset();
  } else {
    // The flag tells whether the occupancy knows the block. A block that existed only because of a
    // train is removed; a known one loses its trains and gets its sensor value back. Without this,
    // a block a train has left would stay occupied.
    for (const auto& [key, ausBelegung] : v.zugBloecke) {
      auto it = b.Blocks.find(key);
      // A block can be listed more than once, say for the head of one train and the tail of
      // another, and may already have been removed by the earlier entry.
      if (it == b.Blocks.end()) continue;
      if (!ausBelegung) {
        b.Blocks.erase(it);
        continue;
      }
      it->second.Zuege.clear();
      // Cuts off the six characters of "block:", so "block:B4" is looked up as "B4". The lookup
      // must succeed: the flag was set from an occupancy equal to the present one.
      it->second.Belegt = bloecke->find(key.substr(6))->second;
    }
  }
  v.zugBloecke.clear();
  // Same rule as for the blocks, but no trains are entered into sensors, so an unchanged map needs
  // no repair.
  if (melder ? v.melder != *melder : v.melder.has_value()) {
    b.Melder.clear();
    if (melder)
      for (const auto& [itf, kanaele] : *melder)
        for (const auto& [kanal, belegt] : kanaele)
          b.Melder.emplace_hint(b.Melder.end(), "melder:" + itf + ":" + kanal, belegt);
    if (melder)
      v.melder = *melder;
    else
      v.melder.reset();
  }

  // 4. The project's trains and locomotives: the one stretch under the central lock, built
  // again only when something was changed under it since.
  const uint64_t projektVorher = v.projektNr;
  {
    base::ReadOnlyLock lock(s_.mu);
    ablaufProjektAktuellLocked();
  }
  // Read after the lock is released. That holds because the copy is changed only in the engine
  // task, and not again during this call.
  const ablaufProjekt& p = v.projekt;
  if (v.projektNr != projektVorher) {
    b.ZugLok = p.zugLok;
    b.LokFunktionen = p.lokFunktionen;
  }
  const std::map<std::string, std::string>& gattung = p.gattung;
  const std::map<std::string, double>& laenge = p.laenge;
  auto gattungVon = [&](const std::string& zug) {
    auto it = gattung.find(zug);
    return it == gattung.end() ? std::string() : it->second;
  };

  // 5. Journey states and the stored turnout positions.
  b.ZugFahrt.clear();
  if (bild.zugFahrten) b.ZugFahrt = bild.zugFahrten(orders, trainSt);
  const std::optional<uint64_t> lagenVorher = v.lagenStand;
  // The kept positions and their stamp go in together. On the first call the earlier stamp has no
  // value, so the positions count as changed and the actor states are built.
  v.lagenStand = s_.weichen().turnoutPosSnapshotIn(v.lagen, v.lagenStand.value_or(0));
  const bool lagenWechsel = v.lagenStand != lagenVorher;
  const std::map<std::string, int64_t>& lagen = v.lagen;

  // 6. Class and tail block of every journey.
  for (auto& [zug, fahrt] : b.ZugFahrt) {
    fahrt.Gattung = gattungVon(zug);
    fahrt.Schluss.clear();
    if (!trainSt || !topo) continue;
    auto st = trainSt->find(zug);
    if (st == trainSt->end()) continue;
    auto len = laenge.find(zug);
    // A train without a known length is traced with length 0.
    const verfolgung::heckOrtErgebnis heck =
        verfolgung::heckOrt(*topo, &st->second, lagen, len == laenge.end() ? 0 : len->second);
    // The tail block is named only when it differs from the train's own block. With the train in
    // B2 and its tail found in B1 this gives "B1"; with both in B2, or no tail found, it stays
    // empty.
    if (heck.gefunden && heck.block != st->second.BlockID) fahrt.Schluss = heck.block;
  }

  // 7. Actor states, built again when the locomotives, their remembered functions, the turnout
  // positions or the turnout types changed.
  const std::shared_ptr<const std::map<std::string, std::string>> typenNeu =
      bild.weichenTypen ? bild.weichenTypen() : nullptr;
  // The same shared table as last time is the same table; another one is compared.
  bool typenWechsel = false;
  // A missing table is compared each time against an empty one, so types kept from an earlier
  // table are dropped as soon as the slot stops giving one.
  if (typenNeu != v.typenQuelle || !typenNeu) {
    static const std::map<std::string, std::string> keine;
    const std::map<std::string, std::string>& t = typenNeu ? *typenNeu : keine;
    typenWechsel = t != v.typen;
    if (typenWechsel) {
      v.typen = t;
      v.typenInGebrauch.clear();
      for (const auto& [id, typ] : t) v.typenInGebrauch.insert(typ);
    }
    // Holding the pointer keeps the old table alive, so a new table cannot appear at the same
    // address and pass for the old one.
    v.typenQuelle = typenNeu;
  }
  const std::map<std::string, std::string>& typen = v.typen;
  bool fnsWechsel = false;
  if (p.lokAdressen.empty()) {
    // Without addresses the function memory is not queried. Dropping the stamp along with the kept
    // functions prevents a later query from treating the emptied map as up to date.
    fnsWechsel = !v.fns.empty();
    v.fns.clear();
    v.fnsBei.reset();
  } else {
    fnsWechsel = s_.lok().lastLocoFnsSnapshotIn(v.fns, v.fnsBei);
  }
  // The position table of every type in use (and of the untyped turnouts), as the slot
  // answers now.
  std::map<std::string, std::vector<std::string>> tabellen;
  tabellen.emplace(std::string(), lagenWerte(std::string()));
  for (const std::string& typ : v.typenInGebrauch)
    if (!tabellen.contains(typ)) tabellen.emplace(typ, lagenWerte(typ));
  // The tables are compared by content, because the slot can answer differently for a type while
  // the turnouts' types stay the same. The project number kept for the actors starts empty, so the
  // first picture always builds them.
  const bool aktorNeu = v.aktorProjektNr != v.projektNr || lagenWechsel || fnsWechsel ||
                        typenWechsel || tabellen != v.tabellen;
  if (aktorNeu) {
    neuAktoren_.fetch_add(1, std::memory_order_relaxed);
    v.aktorAn = aktorStandAus(p.lokAdressen, v.fns, lagen, typen);
    // 9. Position tables of the typed turnouts.
    if (typen.empty()) {
      b.WeichenLagen.reset();
    } else {
      b.WeichenLagen.emplace();
      // Every type in this map was put into the set of types in use when the map was copied, so
      // the table lookup below cannot fail. The tables may be moved into the store only after this
      // loop.
      for (const auto& [id, typ] : typen)
        b.WeichenLagen->insert_or_assign("weiche:" + id, tabellen.at(typ));
    }
    v.aktorProjektNr = v.projektNr;
    v.tabellen = std::move(tabellen);
    b.AktorAn = v.aktorAn;
    // The assignment above replaced the picture's map with the bare actor states. Forgetting the
    // overlay makes the step below lay all current switching states over it again.
    v.schaltAn.clear();
  }
  // The switching states that are on, laid over the actor states: only the keys that came or
  // went since the last picture are touched, so a quiet picture copies no map.
  if (bild.schaltStaende) {
    std::map<std::string, bool> schalt;
    bild.schaltStaende(schalt);
    if (schalt != v.schaltAn) {
      // A key that went off must not simply be erased: when the actor states hold it themselves,
      // their value comes back. Only a key that the overlay alone had brought in disappears.
      for (const auto& [k, an] : v.schaltAn) {
        if (schalt.contains(k)) continue;
        if (auto it = v.aktorAn.find(k); it != v.aktorAn.end())
          b.AktorAn.insert_or_assign(k, it->second);
        else
          b.AktorAn.erase(k);
      }
      for (const auto& [k, an] : schalt) b.AktorAn.insert_or_assign(k, an);
      v.schaltAn = std::move(schalt);
    }
  }

  // 8. Speeds, wagon lengths, run-out.
  b.Tempi.clear();
  b.AuslaufCm.clear();
  if (bild.tempi) b.Tempi = bild.tempi();
  // The lengths are copied into the picture only when they are others than it holds.
  {
    std::shared_ptr<const std::map<std::string, std::vector<double>>> w =
        bild.wagenlaengen ? bild.wagenlaengen() : nullptr;
    // An absent table empties the lengths, and the stored null pointer then makes the next table
    // count as new.
    if (!w) {
      b.Wagenlaengen.clear();
    } else if (w != v.wagenQuelle) {
      b.Wagenlaengen = *w;
    }
    v.wagenQuelle = std::move(w);
  }
  if (bild.auslaufCm) b.AuslaufCm = bild.auslaufCm(trainSt);

  // 10. Trains into blocks: a head or tail in a block makes it occupied whatever its sensors say.
  auto zugBlock = [&](const std::string& id) -> ablauf::BlockBild& {
    std::string key = "block:" + id;
    ablauf::BlockBild& bb = b.Blocks[key];
    v.zugBloecke.emplace_back(std::move(key), bloecke && bloecke->contains(id));
    return bb;
  };
  for (const follower::FollowerEvent& ev : events) {
    // Without a block or a head position there is no place to enter the train, so the event is
    // skipped, its tail included.
    if (ev.Block.empty() || !ev.Cm) continue;
    const std::string g = gattungVon(ev.Train);
    // With head at 120 and tail at 40, both in B2, the single entry holds 120 and 40. With the
    // tail at 180 in B1 instead, B2 gets 120, 0 and SchlussHier false, while B1 gets 180 for both
    // positions and SchlussHier true.
    const bool schlussHier = ev.TailCm && ev.TailBlock == ev.Block;
    ablauf::BlockBild& kopf = zugBlock(ev.Block);
    kopf.Zuege.push_back({.ZugID = ev.Train,
                          .Gattung = g,
                          .KopfCm = *ev.Cm,
                          .SchlussCm = schlussHier ? *ev.TailCm : 0,
                          .SchlussHier = schlussHier,
                          .Richtung = ev.Dir});
    kopf.Belegt = true;
    // Only a tail in another block gets a second entry; one in the head's block is already part of
    // the first, and the train would otherwise appear there twice.
    if (!ev.TailBlock.empty() && ev.TailBlock != ev.Block && ev.TailCm) {
      ablauf::BlockBild& schluss = zugBlock(ev.TailBlock);
      schluss.Zuege.push_back({.ZugID = ev.Train,
                               .Gattung = g,
                               .KopfCm = *ev.TailCm,
                               .SchlussCm = *ev.TailCm,
                               .SchlussHier = true,
                               .Richtung = ev.Dir});
      schluss.Belegt = true;
    }
  }
  return b;
}

}  // namespace talvor::server
