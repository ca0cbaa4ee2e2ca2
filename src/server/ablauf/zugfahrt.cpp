// What the plans read about trains beyond their positions: the journey state of every train
// (booked, target, station, refusal, waiting, dwell, speed band), the wagon lengths and the
// run-out of moving trains; and the findings of distance blocks measured in wagons.
#include <algorithm>
#include <optional>

#include "automatik/halt.h"
#include "base/format.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "server/ablauf/ablauf.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/fahrsender.h"
#include "server/fahrstrasse/namen.h"
#include "server/kurven/kurven.h"

namespace talvor::server {

namespace {

// Collects the per-train state that the plans read, in maps keyed by train ID. ablaufZugFahrten
// merges refusals, positions, stations, held routes and drive orders into one entry per train and
// gets the data for its dwell times from ablaufZugHalte. The wagon lengths are cached and shared,
// and ablaufWagenBefunde measures a plan's distance blocks against them. The methods that read the
// project take s_.mu themselves, so it must not already be held when they are called.
constexpr double kStandardHaltS = 10;

}  // namespace

// Copies what the dwell lookup needs, so the caller can go on after the lock is released. If two
// trains share an ID, the first one counts; a train without a placement gets no home block.
std::map<std::string, automatik::zugHalt> Ablauf::ablaufZugHalte() {
  std::map<std::string, automatik::zugHalt> aus;
  base::ReadOnlyLock lock(s_.mu);
  for (const project::Train& t : s_.project.Trains) {
    automatik::zugHalt z;
    z.gattung = t.Gattung;
    if (t.Placement) z.heimat = t.Placement->HomeBlockID;
    aus.try_emplace(t.ID, std::move(z));
  }
  return aus;
}

// A null argument skips its stage. The order of the stages matters: stage 3 looks only at trains
// entered by stages 1 and 2 and needs the block set in stage 2, and stage 5 keeps the text written
// in stage 4. A train that no stage reports has no entry.
std::map<std::string, ablauf::ZugFahrt> Ablauf::ablaufZugFahrten(
    const std::map<std::string, follower::goOrder>* orders, const follower::ZugStaende* trainSt) {
  std::map<std::string, ablauf::ZugFahrt> aus;
  // 1. Refusals.
  for (auto& [zug, text] : absagen.lesen()) aus[zug].Absage = std::move(text);
  // 2. Positions.
  if (trainSt)
    for (const auto& [zug, st] : *trainSt) {
      if (st.BlockID.empty()) continue;
      ablauf::ZugFahrt& f = aus[zug];
      f.Block = st.BlockID;
      f.Stufe = st.tempoStufe;
    }
  // 3. Stations and dwells.
  const std::shared_ptr<const stationMap> stationen = s_.bahnhoefe().stationsByBlock();
  // The returned pointer belongs to the map held by `stationen`, so it must not outlive this call.
  const auto stationVon = [&](const std::string& block) -> const followerStation* {
    if (!stationen) return nullptr;
    auto it = stationen->find(block);
    return it == stationen->end() ? nullptr : it->second.get();
  };
  if (stationen && !stationen->empty()) {
    // Fetched at the first train found in a station block and then reused, so the project is not
    // read when no train stands in one.
    std::optional<std::map<std::string, automatik::zugHalt>> halte;
    for (auto& [zug, f] : aus) {
      const followerStation* st = f.Block.empty() ? nullptr : stationVon(f.Block);
      if (!st) continue;
      f.Bahnhof = st->ID;
      if (!halte) halte = ablaufZugHalte();
      auto h = halte->find(zug);
      const automatik::zugHalt z = h == halte->end() ? automatik::zugHalt{} : h->second;
      // Without an arrival station the dwell stays unset, although Bahnhof is already filled in.
      if (const followerStation* halt =
              automatik::ankunftBahnhof(stationen.get(), f.Block, z, false, true)) {
        const double dwell = s_.bahnhoefe().stationDwell(halt, z.gattung);
        // A dwell of 25 is kept; 0 or less becomes the standard 10.
        f.Haltezeit = dwell > 0 ? dwell : kStandardHaltS;
      }
    }
  }
  // The train by its user's name, read once for the busy ones.
  std::optional<std::map<std::string, std::string>> namen;
  // Blank names are left out of the map, so such a train is shown by its ID. The first call takes
  // s_.mu, so it must not be held where this is used.
  const auto name = [&](const std::string& zug) {
    if (!namen) {
      namen.emplace();
      base::ReadOnlyLock lock(s_.mu);
      for (const project::Train& t : s_.project.Trains)
        if (std::string n(base::trimSpace(t.Name)); !n.empty()) (*namen)[t.ID] = std::move(n);
    }
    auto it = namen->find(zug);
    return it == namen->end() ? zug : it->second;
  };
  // 4. Held routes; the dispatcher belongs to the engine task this runs in.
  if (const fahrstrasse::dispatcher* d = s_.dispatcher.get())
    for (const auto& [zug, r] : d->held) {
      if (!r || r->angekommen) continue;
      ablauf::ZugFahrt& f = aus[zug];
      f.Gebucht = true;
      // A route without hops ends where it starts.
      f.Ziel = r->hops.empty() ? r->from : r->hops.back().Block;
      f.Belegt = base::sprintf(
          "%s hält noch eine Fahrstraße nach %s — erst wenn sie angekommen oder freigegeben ist, "
          "fährt der Fahrplan den Zug",
          name(zug), blockLabel(s_, f.Ziel));
      // Signed on purpose: with no hops, n - 1 must be -1 and not wrap around to a huge number.
      const auto n = static_cast<int64_t>(r->hops.size());
      std::string warteBlock;
      if (!r->waitWhy.empty() && r->bookedTo < n - 1) {
        warteBlock = r->waitGrund.Block;
        // Falls back to the first hop not yet booked. With 4 hops and bookedTo 1, 1 < 3 holds and
        // hops[2] is taken; with bookedTo -1 it is hops[0]. The check against n - 1 above keeps
        // the index below the size.
        if (warteBlock.empty() && r->bookedTo + 1 >= 0)
          warteBlock = r->hops[static_cast<size_t>(r->bookedTo + 1)].Block;
      }
      if (warteBlock.empty()) continue;
      const followerStation* st = stationVon(warteBlock);
      if (!r->bahnhof.empty() && st && st->ID == r->bahnhof)
        f.WartetVorBahnhof = true;
      else
        f.WartetVor = blockLabel(s_, warteBlock);
    }
  // 5. Drive orders.
  if (orders)
    for (const auto& [zug, o] : *orders) {
      ablauf::ZugFahrt& f = aus[zug];
      f.Gebucht = true;
      // A held route's text takes precedence, since it also names the destination.
      if (f.Belegt.empty())
        f.Belegt = base::sprintf(
            "%s fährt gerade unter einem Fahrauftrag — erst danach fährt der Fahrplan den Zug",
            name(zug));
    }
  return aus;
}

std::map<std::string, std::vector<double>> Ablauf::ablaufWagenlaengen() {
  return *ablaufWagenlaengenGeteilt();
}

// The map is const and shared between callers. As long as a caller keeps its pointer, getting the
// same one again means the lengths are unchanged.
std::shared_ptr<const std::map<std::string, std::vector<double>>>
Ablauf::ablaufWagenlaengenGeteilt() {
  base::ReadOnlyLock lock(s_.mu);
  // Read anew only when something was changed under the lock since the last read; lengths read
  // again keep their pointer when they came out the same.
  if (wagenlaengen_ && wagenlaengenBei_ == s_.mu.writeCount()) return wagenlaengen_;
  neuWagenlaengen_.fetch_add(1, std::memory_order_relaxed);
  std::map<std::string, std::vector<double>> aus;
  std::map<std::string, double> laenge;
  for (const project::Wagon& w : s_.project.Wagons) laenge.try_emplace(w.ID, w.LengthCm);
  for (const project::Train& t : s_.project.Trains) {
    std::vector<double> l;
    // Reihung takes precedence over Wagons, and its IDs that match no wagon are skipped. In Wagons
    // an unknown ID counts as length 0, so it keeps its place: a 20 cm wagon followed by an
    // unknown one gives {20, 0}.
    if (!t.Reihung.empty()) {
      for (const std::string& id : t.Reihung)
        if (auto it = laenge.find(id); it != laenge.end()) l.push_back(it->second);
    } else {
      for (const project::TrainVehicle& v : t.Wagons) {
        auto it = laenge.find(v.ID);
        l.push_back(it == laenge.end() ? 0 : it->second);
      }
    }
    // A train without lengths gets no entry; ablaufWagenBefunde reads that as 0 wagons.
    if (!l.empty()) aus.insert_or_assign(t.ID, std::move(l));
  }
  if (!wagenlaengen_ || *wagenlaengen_ != aus)
    wagenlaengen_ =
        std::make_shared<const std::map<std::string, std::vector<double>>>(std::move(aus));
  // Noted even when the old map was kept, otherwise every later call would read the project again.
  wagenlaengenBei_ = s_.mu.writeCount();
  return wagenlaengen_;
}

std::map<std::string, double> Ablauf::ablaufAuslauf(const follower::ZugStaende* trainSt) {
  std::map<std::string, double> aus;
  // Only moving trains run out; without one the project is not looked at.
  if (!trainSt || std::none_of(trainSt->begin(), trainSt->end(),
                               [](const auto& st) { return st.second.EffStep >= 0.5; }))
    return aus;
  // Held until the run-out is computed, because `kurve` points into the project.
  base::MutexLock lock(s_.mu);
  for (const project::Train& t : s_.project.Trains) {
    auto st = trainSt->find(t.ID);
    // The negated comparison also skips a step that is not a number.
    if (st == trainSt->end() || !(st->second.EffStep >= 0.5)) continue;
    const project::TrainLearnedCurve* kurve = nullptr;
    // Only the first locomotive's learned curve counts; without one, the run-out is computed with
    // a null curve.
    if (!t.Locos.empty())
      if (auto it = s_.project.Eingelernt.find(t.Locos.front().ID);
          it != s_.project.Eingelernt.end() && it->second)
        kurve = &*it->second;
    const int64_t rampe = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.kurven().zentralGehalten();
      return s_.kurven().locoRampMsLocked(&t, false);
    }();
    if (const double cm = followerRollOutCm(kurve, rampe, st->second.EffStep); cm > 0)
      aus.insert_or_assign(t.ID, cm);
  }
  return aus;
}

// Reports at most one finding per block: too few wagons, or else the first wagon without a length.
std::vector<ablauf::Warnung> Ablauf::ablaufWagenBefunde(const ablauf::Plan& p) {
  std::vector<ablauf::Warnung> aus;
  std::optional<std::map<std::string, std::vector<double>>> laengen;
  for (const ablauf::Baustein& b : p.Bausteine) {
    if (b.Art != "fahrstrecke" || b.Text("mass", "cm") != "wagen") continue;
    const std::string zug = ablauf::TeileBezeichner(b.Objekt).second;
    if (zug.empty()) continue;
    if (!laengen) laengen = ablaufWagenlaengen();
    const int64_t soll = base::ganzBegrenzt(b.Zahl("wagen", 1));
    auto it = laengen->find(zug);
    const int64_t da = it == laengen->end() ? 0 : static_cast<int64_t>(it->second.size());
    // With 3 wanted and 2 present, the block is reported here. Going on to the next block also
    // keeps the loop below from reading past the list or through a missing entry.
    if (da < soll) {
      aus.push_back({.Baustein = b.ID,
                     .satz = satz::S("„{kasten}“ soll {soll} Wagenlängen weit fahren — an diesem "
                                     "Zug hängen nur {da} Wagen. So wird gar nicht gefahren.",
                                     "kasten", b.Beschriftung(), "soll", base::sprintf("%d", soll),
                                     "da", base::sprintf("%d", da))});
      continue;
    }
    // Only the wagons that the distance spans are checked. For lengths {20, 0, 25}, a distance of
    // 3 reports wagon 2, while a distance of 1 reports nothing.
    for (int64_t i = 0; i < soll; ++i)
      if (!(it->second[static_cast<size_t>(i)] > 0)) {
        aus.push_back({.Baustein = b.ID,
                       .satz = satz::S("Wagen {n} dieses Zuges hat keine gepflegte Länge — dann "
                                       "steht die Strecke nicht fest, und es wird gar nicht "
                                       "gefahren. Trag die Länge am Fahrzeug ein.",
                                       "n", base::sprintf("%d", i + 1))});
        break;
      }
  }
  return aus;
}

}  // namespace talvor::server
