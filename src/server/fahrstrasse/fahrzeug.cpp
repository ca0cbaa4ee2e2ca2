/*
 * Keeps per-vehicle rules for blocks of the track plan and turns them into limits on route
 * requests. A rule arrives through handleBlockFzg, which writes it into the plan model under the
 * central lock and, once the lock is released, broadcasts the new revision and posts the block to
 * the follower. trimHeldForFzg, hooked in by fzgSlotsSetzen, takes back advance bookings that a
 * rule now forbids, and handleTrainWege reports per block and direction what a train may do.
 * Booking code reads the rules through fzgRegelnFor, which prefers a store prepared for the
 * current pass and otherwise computes them under the lock. Functions ending in Locked expect the
 * central lock to be held; fzgRegelnFor, fzgTrimRequestFor, trimHeldForFzg and the handlers take
 * it themselves and must be called without it.
 */
#include "server/fahrstrasse/fahrzeug.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/fahrzeug.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/zufahrt.h"
#include "project/lokindex.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahren/auftrag.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/follower/follower.h"
#include "server/gleisplan/plan.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace fs = talvor::fahrstrasse;

namespace {

constexpr size_t kRegelKoerper = 65536;

// A name of nothing but blanks counts as missing: name "  " with id "z7" gives "z7".
std::string anzeigeName(const std::string& name, const std::string& id) {
  std::string n(base::trimSpace(name));
  return n.empty() ? id : n;
}

// Same fallback as anzeigeName, but assigned into an existing string so that its storage is
// reused.
void anzeigeNameIn(std::string& aus, const std::string& name, const std::string& id) {
  const std::string_view n = base::trimSpace(name);
  if (n.empty())
    aus.assign(id);
  else
    aus.assign(n);
}

// Written over `f`, whose storage a caller asked once per waiting train keeps.
void fahrzeugeIn(fs::fzgFahrzeuge& f, const project::Train& t, const project::LokIndex& loks) {
  f.zugID = t.ID;
  anzeigeNameIn(f.zugName, t.Name, t.ID);
  // Entries surviving the resize still hold the previous train's strings; the loop overwrites both
  // halves of each pair, so nothing of that train remains.
  f.loks.resize(t.Locos.size());
  for (size_t i = 0; i < t.Locos.size(); ++i) {
    const project::TrainVehicle& v = t.Locos[i];
    // A loco the project does not know keeps its place with its id as name, so the list stays
    // parallel to t.Locos.
    const project::Loco* l = loks.mit(v.ID);
    f.loks[i].first = v.ID;
    if (l)
      anzeigeNameIn(f.loks[i].second, l->Name, v.ID);
    else
      f.loks[i].second = v.ID;
  }
}

fs::fzgFahrzeuge fahrzeugeVon(const project::Train& t, const project::LokIndex& loks) {
  fs::fzgFahrzeuge f;
  fahrzeugeIn(f, t, loks);
  return f;
}

// Empty and unparsable text both give an empty list, so callers find no block instead of having to
// handle an error.
std::vector<follower::FollowerBlock> karteAusJSON(const std::string& text) {
  follower::FollowerTopo topo;
  if (text.empty() || !json::unmarshal(text, topo)) return {};
  return std::move(topo.Blocks);
}

// Body of a rule change. The key is "lok:" or "zug:" followed by the id; an empty rule deletes the
// entry.
struct regelAnfrage {
  std::string block;
  std::string key;
  std::string rule;
};
TALVOR_JSON_DECLARE(regelAnfrage);
TALVOR_JSON_FIELDS(regelAnfrage, TALVOR_FIELD(block, "block"), TALVOR_FIELD(key, "key"),
                   TALVOR_FIELD(rule, "rule"));

// When the rule already stood as asked, changed is false and revision stays 0, which leaves it out
// of the JSON.
struct regelAntwort {
  bool ok = true;
  bool changed = false;
  std::string block;
  std::string key;
  std::string rule;
  int64_t revision = 0;
};
TALVOR_JSON_DECLARE(regelAntwort);
TALVOR_JSON_FIELDS(regelAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(changed, "changed"),
                   TALVOR_FIELD(block, "block"), TALVOR_FIELD(key, "key"),
                   TALVOR_FIELD(rule, "rule"),
                   TALVOR_FIELD(revision, "revision", json::kOmitEmpty));

// The vehicle's name for messages; empty when the project has no such vehicle.
std::string fahrzeugName(Server& s, const std::string& key) TALVOR_REQUIRES(s.mu) {
  // Both prefixes are four characters long, so "lok:12" yields "12". The caller must have checked
  // the prefix: a shorter key makes substr throw, and whatever is not "lok:" is looked up as a
  // train.
  const std::string id = key.substr(4);
  std::string name;
  if (key.starts_with("lok:")) {
    // The quotes are added even around a blank name, so an empty result reliably means that no
    // such vehicle exists.
    for (const project::Loco& l : s.project.Locos)
      if (l.ID == id) name = "Lok „" + std::string(base::trimSpace(l.Name)) + "“";
  } else {
    for (const project::Train& t : s.project.Trains)
      if (t.ID == id) name = "Zug „" + std::string(base::trimSpace(t.Name)) + "“";
  }
  return name;
}

// The pointer leads into the live plan model and is good only while the lock is held and the model
// keeps its shape.
json::Value* planBlock(Server& s, const std::string& id) TALVOR_REQUIRES(s.mu) {
  for (json::Value* b : fs::fzgBloecke(s.project.TrackPlan.Model))
    if (b->find("id")->asString() == id) return b;
  return nullptr;
}

// Empty parts are left out, so a permitted direction is just {"ok": true}.
json::Value richtungJSON(bool ok, const std::string& why, const std::string& text) {
  json::Value::Object o{{"ok", ok}};
  if (!why.empty()) o["why"] = why;
  if (!text.empty()) o["text"] = text;
  return o;
}

}  // namespace

// No value means the train is unknown. Index and vehicle list are thread-local and rebuilt on each
// call, so threads do not share them and no earlier project state is carried over.
std::optional<fs::fzgRegeln> fzgRegelnForLocked(Server& s, const std::string& train) {
  s.mu.assertHeld();
  const project::Train* t = project::zugMit(s.project, train);
  if (!t) return std::nullopt;
  // Asked for every waiting train of a departure pass: the index keeps its storage.
  thread_local project::LokIndex loks;
  thread_local fs::fzgFahrzeuge fahrzeuge;
  loks.neu(s.project.Locos);
  fahrzeugeIn(fahrzeuge, *t, loks);
  return fs::fzgRegelnAus(s.project.TrackPlan.Model, fahrzeuge);
}

namespace {

// The kept rules of the pass running on this thread; null outside one.
thread_local const fzgRegelnVorrat* laufenderVorrat = nullptr;

}  // namespace

// The ids must be sorted ascending, because both this function and fuer search them by bisection.
// The blocks with rules are gathered once and then applied to each wanted train, instead of
// walking the plan anew per train.
void fzgRegelnVorrat::neuLocked(Server& s, const std::vector<std::string>& ids) {
  s.mu.assertHeld();
  ids_.assign(ids.begin(), ids.end());
  // An id without a train in the project keeps this empty value, which fuer hands out as a known
  // "no such train".
  regeln_.assign(ids_.size(), std::nullopt);
  loks_.neu(s.project.Locos);
  fs::fzgRegelBloeckeIn(bloecke_, s.project.TrackPlan.Model);
  for (const project::Train& t : s.project.Trains) {
    // ids_ and regeln_ share their positions. With ids a, c, f, train c lands at index 1 and fills
    // regeln_[1]; train d lands on f, does not match and is skipped.
    auto it = std::lower_bound(ids_.begin(), ids_.end(), t.ID);
    if (it == ids_.end() || *it != t.ID) continue;
    std::optional<fs::fzgRegeln>& r = regeln_[static_cast<size_t>(it - ids_.begin())];
    // Of equal ids the first train counts, as the lookup by id finds it.
    if (r) continue;
    fahrzeugeIn(fahrzeuge_, t, loks_);
    r = fs::fzgRegelnUeber(bloecke_, fahrzeuge_);
  }
#ifndef NDEBUG
  // Debug builds compute each train afresh and compare, so the shortcut cannot drift from
  // fzgRegelnForLocked unnoticed.
  for (size_t i = 0; i < ids_.size(); ++i) {
    // The bisection finds the first of equal ids, so a repeated one keeps an empty entry and must
    // not be compared.
    if (i > 0 && ids_[i - 1] == ids_[i]) continue;
    const std::optional<fs::fzgRegeln> frisch = fzgRegelnForLocked(s, ids_[i]);
    assert(frisch.has_value() == regeln_[i].has_value());
    assert(!frisch || (frisch->fzg == regeln_[i]->fzg && frisch->fzgWer == regeln_[i]->fzgWer));
  }
#endif
}

// Two kinds of nothing: a null pointer means the train was not among the prepared ids and has to
// be looked up elsewhere, while a pointer to an empty optional means the project has no such
// train. The pointer holds until the next neuLocked.
const std::optional<fs::fzgRegeln>* fzgRegelnVorrat::fuer(const std::string& train) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), train);
  if (it == ids_.end() || *it != train) return nullptr;
  return &regeln_[static_cast<size_t>(it - ids_.begin())];
}

std::optional<fs::fzgRegeln> fzgRegelnVorrat::fuerLocked(Server& s, const std::string& train) {
  s.mu.assertHeld();
  const project::Train* t = project::zugMit(s.project, train);
  if (!t) return std::nullopt;
  // The blocks are collected on the first call and reused afterwards, so one object may serve
  // several trains only as long as the plan stays unchanged.
  if (!bloeckeDa_) {
    fs::fzgRegelBloeckeIn(bloecke_, s.project.TrackPlan.Model);
    bloeckeDa_ = true;
  }
  // Present but empty from the start: a known train in a plan without rule blocks gets empty
  // rules, not "unknown train", and the loco index need not be built.
  std::optional<fs::fzgRegeln> r(std::in_place);
  if (!bloecke_.empty()) {
    loks_.neu(s.project.Locos);
    fahrzeugeIn(fahrzeuge_, *t, loks_);
    *r = fs::fzgRegelnUeber(bloecke_, fahrzeuge_);
  }
#ifndef NDEBUG
  const std::optional<fs::fzgRegeln> frisch = fzgRegelnForLocked(s, train);
  assert(frisch && frisch->fzg == r->fzg && frisch->fzgWer == r->fzgWer);
#endif
  return r;
}

// Makes the store the one fzgRegelnFor consults on this thread. The previous one is remembered, so
// scopes may nest; they must end on the same thread in reverse order, and the store must outlive
// its scope.
fzgRegelnVorrat::Gilt::Gilt(const fzgRegelnVorrat& v) : vorher_(laufenderVorrat) {
  laufenderVorrat = &v;
}

fzgRegelnVorrat::Gilt::~Gilt() { laufenderVorrat = vorher_; }

std::optional<fs::fzgRegeln> fzgRegelnFor(Server& s, const std::string& train) {
  // A hit needs no lock and gives the rules as they stood at neuLocked, so one pass decides on one
  // state throughout. A train the store was not prepared for falls through to the project.
  if (laufenderVorrat)
    if (const std::optional<fs::fzgRegeln>* r = laufenderVorrat->fuer(train)) return *r;
  base::ReadOnlyLock lock(s.mu);
  return fzgRegelnForLocked(s, train);
}

// The request is reset first, so for an unknown train the caller is left with a default request
// and not an older one.
bool fzgTrimRequestFor(Server& s, const std::string& train, fs::routeRequest& req) {
  req = fs::routeRequest{};
  base::ReadOnlyLock lock(s.mu);
  const project::Train* t = project::zugMit(s.project, train);
  if (!t) return false;
  req = zugAnfrageLocked(s, *t);
  return true;
}

bool fzgSweepLocked(Server& s) {
  s.mu.assertHeld();
  std::set<std::string> loks, zuege;
  for (const project::Loco& l : s.project.Locos) loks.insert(l.ID);
  for (const project::Train& t : s.project.Trains) zuege.insert(t.ID);
  return fs::fzgAufraeumen(s.project.TrackPlan.Model, loks, zuege);
}

std::string fzgRichtungWorteLocked(Server& s, const follower::FollowerBlock* block,
                                   const std::string& regel) {
  s.mu.assertHeld();
  return fs::fzgRichtungWorte(block, regel, [&s](const std::string& id) {
    // The lock analysis does not see into the lambda that the caller holds the lock, hence the
    // repeated assertion.
    s.mu.assertHeld();
    return blockLabelLocked(s, id);
  });
}

// Withdraws the part of each held route from the block onwards if its train may no longer pass
// there. The train itself is not stopped here; its booked window merely ends earlier.
void trimHeldForFzg(Server& s, const std::string& block, const follower::FahrKarte& karte,
                    const follower::ZugStaende& trainSt) {
  fs::dispatcher* d = s.dispatcher.get();
  auto kb = karte.find(block);
  if (!d || block.empty() || kb == karte.end()) return;
  bool geschnitten = false;
  for (auto& [train, zeiger] : d->held) {
    if (!zeiger) continue;
    follower::heldRoute& r = *zeiger;
    const int64_t i = r.hopIndex(block);
    // The block is not on this route, or lies beyond what is booked, so nothing has to be given
    // back.
    if (i < 0 || i > r.bookedTo) continue;
    auto st = trainSt.find(train);
    // With no known position, or a position off the route, this is -1 and the train counts as
    // still ahead of the block.
    const int64_t kopf = st == trainSt.end() ? -1 : r.hopIndex(st->second.BlockID);
    // A train already in the block or past it keeps its booking; pulling it would free track under
    // or behind its head.
    if (kopf >= i) continue;
    fs::routeRequest req;
    if (!fzgTrimRequestFor(s, train, req)) continue;
    // The request is built from the train alone, so the shunting flag has to come from the route
    // actually held.
    req.rangier = r.rangier;
    const int64_t ende = r.hops[static_cast<size_t>(i)].ToEnd;
    if (fs::blockPassWhy(kb->second, ende, req).first) continue;
    // Example: block at hop 3, booked to 5, train at 1. Hops 3, 4 and 5 are released, bookedTo
    // becomes 2, and a confirmedTo of 4 is pulled back to 2 as well.
    for (int64_t j = i; j <= r.bookedTo && j < static_cast<int64_t>(r.hops.size()); ++j) {
      const follower::routeHop& hop = r.hops[static_cast<size_t>(j)];
      // Only reservations owned by this train are removed; an entry under the same block or
      // turnout may belong to another.
      if (auto b = d->resBlock.find(hop.Block); b != d->resBlock.end() && b->second.owner == train)
        d->resBlock.erase(b);
      for (const follower::FollowerVia& v : hop.Via)
        if (auto w = d->resTurnout.find(follower::turnoutKey(v));
            w != d->resTurnout.end() && w->second.owner == train)
          d->resTurnout.erase(w);
    }
    r.bookedTo = i - 1;
    if (r.confirmedTo > r.bookedTo) r.confirmedTo = r.bookedTo;
    s.logf(
        "Fahrzeug-Regel %s: Vorlauf-Buchung von %s zurückgezogen (%s) — der Zug bremst am "
        "neuen Fenster-Ende, der Umweg sucht einen anderen Weg.",
        block, train, fs::passDenyWords(kb->second, ende, req));
    geschnitten = true;
  }
  // One notice after the loop covers all shortened routes.
  if (geschnitten) followerRoutesGeaendert(s);
}

// Checks the input without the lock, changes and saves the plan under it, and sends answers and
// notices after releasing it.
void handleBlockFzg(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  regelAnfrage a;
  if (!koerperLesen(w, r, a, kRegelKoerper)) return;
  const std::string block(base::trimSpace(a.block));
  const std::string key(base::trimSpace(a.key));
  const std::string rule(base::trimSpace(a.rule));
  if (block.empty() || key.empty()) return textAntwort(w, 400, "block und key sind Pflicht");
  // An empty rule skips the check because it stands for deletion.
  if (!rule.empty() && !fs::fzgRegelGueltig(rule))
    return textAntwort(w, 400, "rule muss both, ab, ba, no oder leer (= Zeile löschen) sein");
  if (!key.starts_with("lok:") && !key.starts_with("zug:"))
    return textAntwort(w, 400, "key muss lok:<id> oder zug:<id> sein");
  std::string name, label, worte;
  int64_t revision = 0;
  // A refusal found under the lock is answered after it is released.
  int status = 0;
  std::string absage;
  {
    base::MutexLock lock(s.mu);
    // Called on the spot, so that an early return leaves just the locked part and the answer is
    // still given below. A status of 0 at the end means the rule was changed and saved.
    [&] {
      s.mu.assertHeld();
      name = fahrzeugName(s, key);
      if (name.empty()) {
        status = 404;
        absage = "unbekanntes Fahrzeug: " + key;
        return;
      }
      json::Value* b = planBlock(s, block);
      if (!b) {
        status = 404;
        absage = "unbekannter Block: " + block;
        return;
      }
      json::Value::Object& obj = b->asObject();
      std::optional<json::Value> vorher;
      // A full copy of the old rules, needed to put the block back if saving fails.
      if (auto it = obj.find("fzg"); it != obj.end()) vorher = it->second;
      std::string alt;
      if (vorher && vorher->isObject())
        if (const json::Value* e = vorher->find(key); e && e->isString()) alt = e->asString();
      // Also covers deleting a rule that does not exist, as both sides are then empty. No revision
      // is used up and nobody is notified.
      if (rule == alt) {
        status = 200;
        return;
      }
      if (!rule.empty()) {
        json::Value& fzg = obj["fzg"];
        if (!fzg.isObject()) fzg = json::Value::Object{};
        fzg.asObject()[key] = rule;
      } else if (vorher && vorher->isObject()) {
        json::Value& fzg = obj["fzg"];
        fzg.asObject().erase(key);
        // With its last rule gone the block loses the whole entry, so no empty object stays in the
        // plan.
        if (fzg.asObject().empty()) obj.erase("fzg");
      }
      base::Result<int64_t> rev = s.gleisplan().trackPlanBumpLocked();
      if (!rev) {
        // The model was already changed in memory; without this step it would differ from what was
        // saved. A block that had no entry before loses the new one.
        if (vorher)
          obj["fzg"] = *vorher;
        else
          obj.erase("fzg");
        status = 500;
        absage = "Regel nicht gespeichert: " + rev.error().message();
        return;
      }
      revision = *rev;
      label = blockLabelLocked(s, block);
      const std::vector<follower::FollowerBlock> karte = karteAusJSON(s.followerTopoJSON);
      const follower::FollowerBlock* kb = nullptr;
      for (const follower::FollowerBlock& k : karte)
        if (k.ID == block) kb = &k;
      worte = fzgRichtungWorteLocked(s, kb, rule);
    }();
  }
  if (status == 200) return writeJSON(w, regelAntwort{true, false, block, key, rule, 0});
  if (status != 0) return textAntwort(w, status, absage);
  s.gleisplan().broadcastTrackPlanRevision(revision);
  follower::followerInput m;
  m.fzg = follower::followerFzgMsg{block};
  // The rule is saved by now, so a busy engine does not fail the request; the log merely notes
  // that running routes are checked later.
  if (!s.follower().postenFrist(std::move(m)))
    s.logf(
        "Fahrzeug-Regel: Engine beschäftigt — laufende Straßen über „%s“ werden erst bei der "
        "nächsten Buchung geprüft.",
        label);
  s.logbuch().logbuchAppendServer("block", name, "Fahrzeug-Regel in „" + label + "“: " + worte, 1);
  s.logf("Fahrzeug-Regel: %s in „%s“ → %s (Revision %d).", name, label, worte, revision);
  writeJSON(w, regelAntwort{true, true, block, key, rule, revision});
}

// Copies what it needs under the read lock and evaluates the blocks after releasing it, so a large
// plan does not hold up writers.
void handleTrainWege(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const std::string train(base::trimSpace(r.query().get("train")));
  if (train.empty()) return textAntwort(w, 400, "train fehlt");
  fs::routeRequest req;
  json::Value::Object zug;
  json::Value::Array loks;
  std::vector<follower::FollowerBlock> karte;
  std::map<std::string, bool> sperren;
  std::map<std::string, std::map<std::string, std::string>> eigene;
  std::string gattungName;
  {
    base::ReadOnlyLock lock(s.mu);
    const project::Train* t = project::zugMit(s.project, train);
    if (!t) return textAntwort(w, 404, "unbekannter Zug");
    const project::LokIndex index(s.project.Locos);
    zug = {{"id", t->ID}, {"name", anzeigeName(t->Name, t->ID)}, {"gattung", t->Gattung}};
    for (const project::TrainVehicle& v : t->Locos)
      if (const project::Loco* l = index.mit(v.ID))
        loks.push_back(json::Value::Object{{"id", v.ID}, {"name", anzeigeName(l->Name, v.ID)}});
    req = zugAnfrageLocked(s, *t);
    karte = karteAusJSON(s.followerTopoJSON);
    sperren = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s.fahrauftraege().blockLockOverrides;
    }();
    const fs::fzgFahrzeuge f = fahrzeugeVon(*t, index);
    for (const json::Value* b : fs::fzgBloecke(s.project.TrackPlan.Model))
      if (auto e = fs::fzgEigene(*b, f); !e.empty()) eigene[b->find("id")->asString()] = e;
    gattungName = t->Gattung;
    // Falls back to the key when the class is not listed or its name is blank.
    for (const project::Gattung& g : s.project.Gattungen)
      if (g.Key == t->Gattung && !base::trimSpace(g.Name).empty()) gattungName = g.Name;
  }
  json::Value::Array bloecke;
  for (const follower::FollowerBlock& b : karte) {
    auto sp = sperren.find(b.ID);
    // An override wins both ways: false opens a block that the plan locks, true closes one that
    // the plan leaves open.
    const bool gesperrt = sp != sperren.end() ? sp->second : b.Locked;
    auto werIt = req.fzgWer.find(b.ID);
    const std::string wer = werIt != req.fzgWer.end() ? werIt->second : "dieses Fahrzeug";
    // End 0 fills "ab" and end 1 fills "ba". The verdict comes from blockPassWhy, the same test
    // trimHeldForFzg applies, but a lock is reported first and hides any rule beneath it.
    auto richtung = [&](int64_t ende) {
      if (gesperrt) return richtungJSON(false, "gesperrt", "Block gesperrt");
      const auto [ok, code] = fs::blockPassWhy(b, ende, req);
      if (ok) return richtungJSON(true, "", "");
      // A code without a sentence below leaves this empty; the answer then carries the code alone.
      std::string text;
      if (code == "einbahn")
        text = "Einbahn";
      else if (code == "elektro")
        text = "⚡ nicht elektrifiziert";
      else if (code == "bahnhof")
        text = "Bahnhofs-Regel";
      else if (code == "gattung")
        text = "Gattung „" + gattungName + "“: gesperrt";
      else if (code == "gattung-richtung")
        text = "Gattung „" + gattungName + "“: nur in Gegenrichtung erlaubt";
      else if (code == "fahrzeug")
        text = "Regel für " + wer + ": gesperrt";
      else if (code == "fahrzeug-richtung")
        text = "Regel für " + wer + ": nur in Gegenrichtung erlaubt";
      return richtungJSON(false, code, text);
    };
    std::string name(base::trimSpace(b.Name));
    json::Value::Object o{{"id", b.ID},
                          {"name", name.empty() ? b.ID : name},
                          {"ab", richtung(0)},
                          {"ba", richtung(1)}};
    // "regel" is the rule the request works with, "eigene" the entries found for the train and its
    // locos; both are absent where there are none.
    if (auto it = req.fzg.find(b.ID); it != req.fzg.end()) o["regel"] = it->second;
    if (werIt != req.fzgWer.end() && !werIt->second.empty()) o["wer"] = werIt->second;
    if (auto it = eigene.find(b.ID); it != eigene.end()) {
      json::Value::Object e;
      for (const auto& [k, v] : it->second) e[k] = v;
      o["eigene"] = std::move(e);
    }
    bloecke.push_back(std::move(o));
  }
  writeJSON(w, json::Value(json::Value::Object{{"ok", true},
                                               {"train", std::move(zug)},
                                               {"loks", std::move(loks)},
                                               {"bloecke", std::move(bloecke)}}));
}

void fzgSlotsSetzen(Server& s) {
  // The server is captured by reference and must outlive the slot. Topology and train positions
  // come from the run that calls it.
  s.follower().nachbarn.trimHeldForFzg = [&s](follower::followerLauf& lauf,
                                              const std::string& block) {
    trimHeldForFzg(s, block, lauf.topo, lauf.trainSt);
  };
}

}  // namespace talvor::server
