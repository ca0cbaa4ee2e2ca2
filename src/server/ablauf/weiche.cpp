// Turnouts from plans: the turnout types and route turnouts read from the track plan, the turnout
// wish checked against reservations, the switching check, fixed turnouts and the stored
// position, the editor's turnout list and the turnout findings.
#include <cmath>

#include "ablauf/wunsch.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "server/ablauf/ablauf.h"
#include "server/weichen/umstellen.h"
#include "server/weichen/umstellfrage.h"

namespace talvor::server {

namespace {

// A missing key and a value of another type both read as empty text.
std::string textVon(const json::Value& inst, std::string_view key) {
  const json::Value* v = inst.find(key);
  return v && v->isString() ? v->asString() : "";
}

// Only a JSON true counts; a number 1 or the text "true" reads as false.
bool flagVon(const json::Value& inst, std::string_view key) {
  const json::Value* v = inst.find(key);
  return v && v->isBool() && v->asBool();
}

// The whole part of a number, 0 for anything else.
int64_t ganzVon(const json::Value& inst, std::string_view key) {
  // A missing entry and a real 0 look the same in the result, so ablaufWeichen tests for the
  // presence of swAddr separately.
  const json::Value* v = inst.find(key);
  return v && v->isNumber() ? base::ganzBegrenzt(v->asNumber()) : 0;
}

std::string typVon(const json::Value& inst) { return textVon(inst, "type"); }

// A name made only of blanks counts as none: id 7 is then shown as "Weiche 7".
std::string weichenLabel(const json::Value& inst, const std::string& id) {
  const std::string name(base::trimSpace(textVon(inst, "name")));
  return name.empty() ? "Weiche " + id : name;
}

// The track plan's instances, or null.
const json::Value::Array* instanzen(const project::File& f) {
  // The pointer leads into the project itself, so it may be used only as long as the caller holds
  // s_.mu. The same goes for the instance returned by weicheMitID.
  const json::Value* insts =
      f.TrackPlan.Model.isObject() ? f.TrackPlan.Model.find("insts") : nullptr;
  return insts && insts->isArray() ? &insts->asArray() : nullptr;
}

// The first turnout instance with that id.
const json::Value* weicheMitID(const project::File& f, const std::string& id) {
  if (const json::Value::Array* insts = instanzen(f))
    for (const json::Value& inst : *insts)
      if (inst.isObject() && ablauf::istWeichenTyp(typVon(inst)) && ablauf::weichenID(inst) == id)
        return &inst;
  return nullptr;
}

std::string lagenNamen(const std::vector<ablauf::weichenLage>& lagen) {
  std::vector<std::string> namen;
  for (const ablauf::weichenLage& l : lagen) namen.push_back("„" + l.Name + "“");
  return base::join(namen, ", ");
}

}  // namespace

// The caller holds s_.mu. Instances without an id are left out; if an id occurs twice, the later
// instance in the list decides the type.
std::map<std::string, std::string> Ablauf::ablaufWeichenTypenLocked() {
  s_.mu.assertHeld();
  std::map<std::string, std::string> aus;
  if (const json::Value::Array* insts = instanzen(s_.project))
    for (const json::Value& inst : *insts) {
      if (!inst.isObject()) continue;
      const std::string typ = typVon(inst);
      if (!ablauf::istWeichenTyp(typ)) continue;
      if (std::string id = ablauf::weichenID(inst); !id.empty())
        aus.insert_or_assign(std::move(id), typ);
    }
  return aus;
}

std::shared_ptr<const std::map<std::string, std::string>> Ablauf::ablaufWeichenTypenGeteilt() {
  // A reading lock leaves the change count alone. An exclusive one would raise it and make the
  // table count as stale at the next call.
  base::ReadOnlyLock lock(s_.mu);
  // The track plan is read anew only when something was changed under the lock since; the
  // table read again keeps its pointer when it came out the same.
  if (weichenTypenBei_ != s_.mu.writeCount()) {
    std::map<std::string, std::string> neu = ablaufWeichenTypenLocked();
    if (!weichenTypen_ || *weichenTypen_ != neu)
      weichenTypen_ = std::make_shared<const std::map<std::string, std::string>>(std::move(neu));
    // Noted while the lock is still held, so no change can slip in between reading the plan and
    // remembering its count.
    weichenTypenBei_ = s_.mu.writeCount();
    // Counts the readings of the plan, including those that came out with the same table.
    neuWeichenTypen_.fetch_add(1, std::memory_order_relaxed);
  }
  return weichenTypen_;
}

// Hands out a copy of its own; a caller that only needs to look or compare can use the shared
// table without copying.
std::map<std::string, std::string> Ablauf::ablaufWeichenTypen() {
  return *ablaufWeichenTypenGeteilt();
}

// Gathers from the plan what a switching command needs. pos is taken over unchecked, so the caller
// has to validate it against the turnout type first, as ablaufWeicheSchreiben does. An id that is
// not in the plan gives nullopt.
std::optional<std::pair<std::string, follower::FollowerVia>> Ablauf::ablaufWeicheVia(
    const std::string& id, int64_t pos) {
  base::ReadOnlyLock lock(s_.mu);
  const json::Value* inst = weicheMitID(s_.project, id);
  if (!inst) return std::nullopt;
  const std::string typ = typVon(*inst);
  const auto n = static_cast<int64_t>(ablauf::weichenLagenFuer(typ).size());
  follower::FollowerVia v;
  v.ID = id;
  v.Itf = textVon(*inst, "swInterfaceId");
  v.Addr = ganzVon(*inst, "swAddr");
  v.Proto = textVon(*inst, "swProto");
  v.Pos = pos;
  // Only a two-way turnout can be wired the other way round.
  v.Invert = flagVon(*inst, "swInvert") && n == 2;
  v.NPos = n;
  v.Name = weichenLabel(*inst, id);
  return std::pair{v.Name, v};
}

// The mere presence of festState counts, whatever its value, even false or null.
bool Ablauf::ablaufWeicheFestgelegt(const std::string& id) {
  base::ReadOnlyLock lock(s_.mu);
  const json::Value* inst = weicheMitID(s_.project, id);
  return inst && inst->find("festState") != nullptr;
}

// Compares with the position stored in the project. A turnout with no stored position must be
// sent, as nothing shows that it already lies right.
bool Ablauf::ablaufWeicheMussRaus(const std::string& id, int64_t pos) {
  base::ReadOnlyLock lock(s_.mu);
  auto it = s_.project.TurnoutPos.find(id);
  return it == s_.project.TurnoutPos.end() || it->second != pos;
}

// halter is either the fixed word "stelllauf" or the owner of the reservation, and selects the
// wording. It is also passed on next to the key, so a turnout going from one holder to another
// arrives there as a different value.
void Ablauf::ablaufWeicheAbgelehnt(const std::string& label, const std::string& halter,
                                   const ablauf::Schreibwunsch& w) {
  const std::string text =
      halter == "stelllauf"
          ? base::sprintf(
                "Ablauf „%s“ / %s: %s wird gerade vom Weichen-Stelllauf gestellt — "
                "nicht gestellt.",
                w.PlanName, w.Baustein, label)
          : base::sprintf("Ablauf „%s“ / %s: %s ist von Zug %s gebucht — nicht gestellt.",
                          w.PlanName, w.Baustein, label, halter);
  ablaufEinmalMelden("gebucht|" + w.Schluessel(), halter, text);
}

// Checks one turnout wish and queues it, in a fixed order: reservation, stored position, switching
// check, fixed turnout. A booked turnout is therefore reported even if it already lies right,
// while the later two refusals are only raised when there is something to switch. It must run in
// the engine task, since it reads the dispatcher's reservations without a lock.
void Ablauf::ablaufWeicheSchreiben(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l) {
  const std::string id = ablauf::TeileBezeichner(w.Objekt).second;
  if (id.empty()) return;
  const std::map<std::string, std::string> typen = ablaufWeichenTypen();
  auto typ = typen.find(id);
  // An index below zero means that this type has no such position. The wish is dropped without a
  // message here; ablaufWeichenBefunde points out the same mismatch for the plan.
  const int64_t pos = ablauf::weichenLageIndex(typ == typen.end() ? "" : typ->second, w.Detail);
  if (pos < 0) return;
  const auto via = ablaufWeicheVia(id, pos);
  if (!via) return;
  const auto& [label, v] = *via;
  // The reservations belong to the engine task this runs in.
  if (const fahrstrasse::dispatcher* d = s_.dispatcher.get()) {
    // Reservations are keyed by interface, address and protocol, not by plan id: interface "a",
    // address 12 and protocol "dcc" give "a|12|dcc". Two plan turnouts sharing all three therefore
    // share one reservation.
    auto res = d->resTurnout.find(base::sprintf("%s|%d|%s", v.Itf, v.Addr, v.Proto));
    if (res != d->resTurnout.end()) return ablaufWeicheAbgelehnt(label, res->second.owner, w);
  }
  if (!ablaufWeicheMussRaus(id, pos)) return;
  // Empty substitutes for cycle data whose pointer is null, so the switching check can always be
  // given references. Being static, they are built once, not at every wish.
  static const follower::FahrKarte keineKarte;
  static const follower::ZugStaende keineZuege;
  static const follower::MelderBelegung keineMelder;
  if (std::optional<follower::torGrund> g = ablaufUmstellSperre(
          s_, s_.dispatcher.get(), l.topo ? *l.topo : keineKarte,
          l.trainSt ? *l.trainSt : keineZuege, l.melder ? *l.melder : keineMelder, v)) {
    // Code and Wer together describe the refusal, so the same reason caused by someone else is
    // passed on as a different value.
    ablaufEinmalMelden(
        "umstellen|" + w.Schluessel(), g->Code + "|" + g->Wer,
        base::sprintf("Ablauf „%s“ / %s: %s", w.PlanName, w.Baustein, umstellSatz(v, *g)));
    return;
  }
  if (ablaufWeicheFestgelegt(id)) {
    ablaufEinmalMelden("fest|" + w.Schluessel(), "fest",
                       base::sprintf("Ablauf „%s“ / %s: %s ist festgelegt — nicht gestellt. "
                                     "Aufheben: Bearbeiten → Weiche → „Festgelegt“.",
                                     w.PlanName, w.Baustein, label));
    return;
  }
  ablaufSpurWunsch(w, satz::S(w.Detail), w.An, s_.clock().now());
  const std::string grund = base::sprintf("Ablauf „%s“ / %s", w.PlanName, w.Baustein);
  // A full queue loses this command, but nothing here has touched the stored position. The same
  // wish in a later cycle therefore passes ablaufWeicheMussRaus again and gets another try.
  if (!weicheEinreihen(weicheCmd{v, w.Detail, grund}))
    s_.logf("Ablaufsteuerung: %s — Schaltschlange voll, %s nicht gestellt.", grund, label);
}

// Collects the turnouts a plan can switch. Turnouts marked handWeiche or federzunge and fixed ones
// are left out, as are those without an id or address. Without a track plan the list is empty.
ablaufObjektListe Ablauf::ablaufWeichen() {
  ablaufObjektListe aus;
  std::vector<int64_t> adressen;
  {
    base::ReadOnlyLock lock(s_.mu);
    const json::Value::Array* insts = instanzen(s_.project);
    if (!insts) return aus;
    for (const json::Value& inst : *insts) {
      if (!inst.isObject()) continue;
      const std::string typ = typVon(inst);
      if (!ablauf::istWeichenTyp(typ) || flagVon(inst, "handWeiche") ||
          flagVon(inst, "federzunge") || inst.find("festState"))
        continue;
      const std::string id = ablauf::weichenID(inst);
      const json::Value* adr = inst.find("swAddr");
      // Presence is tested apart from the value because ganzVon turns a missing address into 0. A
      // real 0 is kept, a negative address is not.
      if (id.empty() || !adr) continue;
      const int64_t a = ganzVon(inst, "swAddr");
      if (a < 0) continue;
      ablaufObjekt o{.ID = "weiche:" + id, .Name = weichenLabel(inst, id)};
      for (const ablauf::weichenLage& l : ablauf::weichenLagenFuer(typ))
        o.Lagen.push_back({.Wert = l.Wert, .Name = l.Name});
      aus.push_back(std::move(o));
      // Runs in step with aus, entry by entry. Both are appended only after the last continue; a
      // skip between the two would give later turnouts the wrong address.
      adressen.push_back(a);
    }
  }
  std::map<std::string, int64_t> anzahl;
  // The count must be complete before the first name is changed. Two turnouts named "W1" at
  // addresses 5 and 6 become "W1 · Adr. 5" and "W1 · Adr. 6"; a name that occurs once stays as it
  // is.
  for (const ablaufObjekt& o : aus) ++anzahl[o.Name];
  for (size_t i = 0; i < aus.size(); ++i)
    if (anzahl[aus[i].Name] > 1) aus[i].Name += base::sprintf(" · Adr. %d", adressen[i]);
  // Sorting comes last: done earlier, it would break the match between aus and adressen.
  natSortieren(aus);
  return aus;
}

// Looks for turnout boxes whose position does not fit the turnout's type. A box whose turnout is
// not in the plan gets no finding here. One box can get two, one for lage and one for lageAus.
std::vector<ablauf::Warnung> Ablauf::ablaufWeichenBefunde(const ablauf::Plan& p) {
  std::vector<ablauf::Warnung> aus;
  const std::map<std::string, std::string> typen = ablaufWeichenTypen();
  if (typen.empty()) return aus;
  for (const ablauf::Baustein& b : p.Bausteine) {
    if (b.Art != "weiche") continue;
    auto typ = typen.find(ablauf::TeileBezeichner(b.Objekt).second);
    if (typ == typen.end()) continue;
    const std::vector<ablauf::weichenLage>& lagen = ablauf::weichenLagenFuer(typ->second);
    // Uses the same lookup as ablaufWeicheSchreiben, so a position is reported exactly when the
    // write path would find no index for it.
    const auto kennt = [&](const std::string& wert) {
      return ablauf::weichenLageIndex(typ->second, wert) >= 0;
    };
    const std::string wirkung = b.Text("wirkung", "folgt");
    // With "umschalten" the position in lage is not examined. An unset wirkung counts as "folgt"
    // and an unset lage as "abzweig", so a box left at its defaults is checked too.
    if (wirkung != "umschalten") {
      const std::string lage = b.Text("lage", "abzweig");
      if (!kennt(lage))
        aus.push_back({.Baustein = b.ID,
                       .satz = satz::S("„{kasten}“ hat die Lage „{lage}“ nicht — dieses Bauteil "
                                       "kennt {lagen}. Der Kasten würde nichts stellen.",
                                       "kasten", b.Beschriftung(), "lage", lage, "lagen",
                                       lagenNamen(lagen))});
    }
    // With two positions the other one is clear by itself. From three on, lageAus has to name it:
    // an unknown name gives the first finding, an empty one the second, a known one none.
    if (wirkung == "folgt" && lagen.size() > 2) {
      const std::string aus2 = b.Text("lageAus", "");
      if (!aus2.empty() && !kennt(aus2)) {
        aus.push_back({.Baustein = b.ID,
                       .satz = satz::S("„{kasten}“ hat die Lage „{lage}“ nicht — dieses Bauteil "
                                       "kennt {lagen}.",
                                       "kasten", b.Beschriftung(), "lage", aus2, "lagen",
                                       lagenNamen(lagen))});
      } else if (aus2.empty()) {
        aus.push_back(
            {.Baustein = b.ID,
             .satz = satz::S("„{kasten}“ hat {n} Lagen — bei „folgt“ gibt es keine eine „andere "
                             "Lage“. Sag, welche Lage bei AUS gelten soll, sonst wird beim "
                             "Ausgehen nichts gestellt.",
                             "kasten", b.Beschriftung(), "n",
                             base::sprintf("%d", static_cast<int64_t>(lagen.size())))});
      }
    }
  }
  return aus;
}

}  // namespace talvor::server
