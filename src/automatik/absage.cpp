/*
 * Collects why one target search refused blocks and works out, from the trains' states, who will
 * make room and who has waited long enough. A search passes its refusals to one zielAbsage, where
 * they all go through notieren, so the order of the calls decides which reason a block keeps.
 * Later readers scan that list in the same order. The remaining functions hold no state: they turn
 * maps and settings into sets of trains, a fall-back target or German text.
 */
#include "automatik/absage.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "fahrstrasse/einspur.h"

namespace talvor::automatik {

namespace {

// The code doubles as the log text here; durchfahrblockMerken fills its record by hand because its
// log text differs and it also sets Einspur.
zielVerworfen verworfen(const std::string& block, int64_t tiefe, const std::string& code,
                        bool bahnhof) {
  zielVerworfen z;
  z.Block = block;
  z.Tiefe = tiefe;
  z.Grund.Code = code;
  z.Grund.Block = block;
  z.Bahnhof = bahnhof;
  z.Mitschrieb = code;
  return z;
}

}  // namespace

void zielAbsage::notieren(zielVerworfen z) {
  // A record without a block has no key to be unique by, and one without a code gives no reason,
  // so both are dropped silently.
  if (z.Block.empty() || z.Grund.Code.empty()) return;
  // insert reports false for a block already known, so a second refusal with another code changes
  // nothing.
  if (!bloecke_.insert(z.Block).second) return;
  liste_.push_back(std::move(z));
}

// The pointer leads into the list held by `absage`; a later notieren may reallocate that list and
// leave it dangling.
const zielVerworfen* voruebergehendeAbsage(const zielAbsage& absage) {
  for (const zielVerworfen& z : absage.liste())
    if (!z.Haengt && fahrstrasse::torStufeGrund(z.Grund) == "gelb") return &z;
  return nullptr;
}

bool durchfahrblockMerken(zielAbsage* absage, const follower::FahrKarte& karte,
                          const std::string& block, int64_t tiefe) {
  if (!fahrstrasse::zielDurchfahrblock(karte, block)) return false;
  // The answer does not depend on the list: a caller that passes null still learns that the block
  // is refused.
  if (!absage) return true;
  zielVerworfen z;
  z.Block = block;
  z.Tiefe = tiefe;
  z.Grund.Code = "durchfahrblock";
  z.Grund.Block = block;
  auto b = karte.find(block);
  z.Grund.Einspur = b != karte.end() && !b->second.MustChain;
  z.Mitschrieb = "Durchfahrblock";
  absage->notieren(std::move(z));
  return true;
}

void zielAbsage::anhaengen(const std::vector<zielVerworfen>& liste) {
  for (const zielVerworfen& z : liste) notieren(z);
}

void zielAbsage::untauglichMerken(const std::string& block, int64_t tiefe, bool fremderBahnhof,
                                  bool bahnhofHalt, bool passt, bool passtUndRaus,
                                  const std::function<bool()>& ausfahrt, double platzCm,
                                  double langCm) {
  // Another station's block is refused unless the train both fits and gets out again.
  const bool fremd = fremderBahnhof && !passtUndRaus;
  // `ausfahrt` is called last, and only for a block that is neither a foreign refusal, a station
  // stop nor a fit. Such a block is recorded only if the callback exists and returns true.
  if (!fremd && (bahnhofHalt || passt || !ausfahrt || !ausfahrt())) return;
  // A foreign block where the train fits gets "ziel-ohne-ausfahrt", as only the way out is
  // lacking; in the other recorded cases the train does not fit.
  zielVerworfen z =
      verworfen(block, tiefe, fremd && passt ? "ziel-ohne-ausfahrt" : "passt-nicht", fremd);
  z.PlatzCm = platzCm;
  z.LangCm = langCm;
  notieren(std::move(z));
}

void zielAbsage::sackgasseMerken(const std::string& block, int64_t tiefe, bool sackgasseOhneStumpf,
                                 const stationMap& stationen, const std::string& aktuellerBahnhof,
                                 bool mussKette) {
  if (!sackgasseOhneStumpf) return;
  auto st = stationen.find(block);
  // A block that no station lists is not foreign, so it is recorded only when `mussKette` is set.
  const bool fremd = st != stationen.end() && st->second && st->second->ID != aktuellerBahnhof;
  if (!mussKette && !fremd) return;
  notieren(verworfen(block, tiefe, "sackgasse", fremd));
}

std::set<std::string> raeumtBaldKarte(const std::map<std::string, follower::autoState>& autoSt,
                                      const std::map<std::string, follower::goOrder>& orders,
                                      const std::set<std::string>& geparkt) {
  std::set<std::string> r;
  // A train with a go order counts whatever its wait text says; the second loop skips it before
  // looking at its state.
  for (const auto& [zug, o] : orders)
    if (!geparkt.contains(zug)) r.insert(zug);
  for (const auto& [zug, a] : autoSt) {
    if (r.contains(zug) || geparkt.contains(zug) || !a.On || !a.Departed) continue;
    // A train without a target has nowhere to go, so its place cannot be counted on. The texts are
    // compared literally and must match the constants exactly.
    if (a.WaitWhy == kKeinZielVorwaerts || a.WaitWhy == kKeinZielPfeil) continue;
    if (a.Ursache.Art == "sbh-nachruecken") continue;
    r.insert(zug);
  }
  return r;
}

base::Duration geduld(const follower::FollowerSafety* safety) {
  using namespace std::chrono_literals;
  // The negated comparison also sends NaN to the 30 s default.
  if (safety == nullptr || !(safety->RoamWarteS > 0)) return 30s;
  // The cap is applied before the cast, so a huge setting cannot overflow the duration: 0.2
  // becomes 1 s, 1e9 becomes 1e6 s.
  return std::max<base::Duration>(
      std::chrono::duration_cast<base::Duration>(
          std::chrono::duration<double>(std::min(safety->RoamWarteS, 1e6))),
      1s);
}

std::set<std::string> geduldAusKarte(const std::map<std::string, follower::autoState>& autoSt,
                                     const follower::FollowerSafety* safety, base::Time now) {
  const base::Duration g = geduld(safety);
  std::set<std::string> r;
  for (const auto& [zug, a] : autoSt) {
    if (a.WaitWhy != kKeinZielVorwaerts && a.WaitWhy != kKeinZielPfeil) continue;
    // Without a start time no waiting span can be told, so the train is left out. A wait exactly
    // as long as the patience already counts.
    if (a.WaitSince.isZero() || now.sub(a.WaitSince) < g) continue;
    r.insert(zug);
  }
  return r;
}

std::string stumpfGrund(bool hinten, const followerStation* st) {
  std::string text =
      hinten ? "zurück ins Stumpfgleis, kehrt dort um" : "Stumpfgleis, kehrt dort um";
  const std::string name = st == nullptr ? std::string() : std::string(base::trimSpace(st->Name));
  if (name.empty()) return text;
  // Both texts contain the word, so find succeeds; a new wording without it would make replace
  // throw. With a station named X the result reads "Stumpfgleis in X, kehrt dort um".
  const size_t p = text.find("Stumpfgleis");
  return text.replace(p, std::string_view("Stumpfgleis").size(), "Stumpfgleis in " + name);
}

std::optional<std::pair<std::string, std::string>> zielStreckenblock(
    const std::string& strecke, int64_t streckeTiefe, const std::string& knapp, int64_t knappTiefe,
    bool gleisWirdFrei, bool geduldVorbei) {
  // While a station track is about to clear, the train keeps waiting for it until its patience is
  // over.
  if (gleisWirdFrei && !geduldVorbei) return std::nullopt;
  const std::string vorn = gleisWirdFrei ? "kein Bahnhofsgleis wird frei — nach der Wartezeit"
                                         : "kein Bahnhofsgleis in Reichweite —";
  // A plain-track block beats the tight stopping place, whatever their depths.
  if (!strecke.empty())
    return std::make_pair(strecke,
                          base::sprintf("%s Streckenblock %d Blöcke voraus", vorn, streckeTiefe));
  if (!knapp.empty())
    return std::make_pair(
        knapp, base::sprintf("%s nur ein knapper Halteplatz (%d Blöcke voraus)", vorn, knappTiefe));
  return std::nullopt;
}

std::string zielwahlMitschrieb(const std::string& train, const std::string& block,
                               const std::vector<std::string>& wurf,
                               const std::map<std::string, std::string>& verworfen) {
  if (verworfen.empty() && block.empty() && wurf.empty()) return "";
  std::vector<std::string> teile;
  for (const auto& [b, grund] : verworfen) teile.push_back(b + ": " + grund);
  std::string ergebnis;
  // The draw is mentioned only with at least two candidates: B2 out of B2 and B3 gives "B2
  // genommen (Zufall unter 2: B2, B3)".
  if (!block.empty() && wurf.size() > 1)
    ergebnis = base::sprintf("%s genommen (Zufall unter %d: %s)", block,
                             static_cast<int64_t>(wurf.size()), base::join(wurf, ", "));
  else if (!block.empty())
    ergebnis = block + " genommen";
  else if (!wurf.empty())
    ergebnis = "nichts angehängt";
  else
    ergebnis = "kein Ziel";
  std::string zeile = "ZIELWAHL " + train + ": " + ergebnis;
  if (!teile.empty()) zeile += " — verworfen: " + base::join(teile, " · ");
  return zeile;
}

}  // namespace talvor::automatik
