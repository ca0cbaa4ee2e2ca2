/*
 * Resolves a train's entries to locomotives, picks the followers that get commands of their own,
 * and translates the lead's step and direction for them. Fan-out and cap start from the same
 * resolved list, whose first entry is the lead only if fuehrungDa is set, so both check that
 * first. Nothing is stored between calls, but list members point at locomotive records that must
 * outlive them.
 */
#include "traktion/mitglieder.h"

#include <cmath>
#include <set>

#include "kennlinie/vertrauen.h"
#include "sirdal/driver/device.h"
#include "traktion/kurve.h"

namespace talvor::traktion {

namespace {

// Rounding allowance, so that a lead step exactly at the cap speed still counts.
constexpr double kDeckelSpiel = 0.000000001;

// Direction 0 counts as forward.
int64_t richtung(int64_t dir) { return dir < 0 ? -1 : 1; }

// The follower's direction: the lead's, turned when it stands the other way round.
int64_t mitRichtung(int64_t f, const traktionMitglied& fuehrung, const traktionMitglied& m) {
  return m.rev == fuehrung.rev ? f : -f;
}

}  // namespace

traktionLokListe traktionLoks(const project::File* p, const project::Train* zug,
                              std::string_view standard, const project::LokIndex* index) {
  traktionLokListe aus;
  if (p == nullptr || zug == nullptr) return aus;
  for (size_t i = 0; i < zug->Locos.size(); ++i) {
    const project::TrainVehicle& v = zug->Locos[i];
    const project::Loco* lok = nullptr;
    if (index != nullptr) {
      lok = index->mit(v.ID);
    } else {
      for (const project::Loco& l : p->Locos) {
        if (l.ID == v.ID) {
          lok = &l;
          break;
        }
      }
    }
    if (lok == nullptr) {
      // If the first entry is missing, fuehrungDa stays false and the front of the list is a
      // follower, not the lead.
      ++aus.fehlend;
      continue;
    }
    if (i == 0) aus.fuehrungDa = true;
    traktionMitglied m;
    static_cast<traktionZiel&>(m) = traktionZielVon(*lok, standard);
    m.rev = v.Rev;
    m.stufen = kennlinie::fahrstufenMaxOder(lok, 28);
    m.lok = lok;
    aus.loks.push_back(std::move(m));
  }
  return aus;
}

std::vector<traktionMitglied> traktionMitlaeufer(const std::vector<traktionMitglied>& loks) {
  std::vector<traktionMitglied> aus;
  if (loks.size() < 2) return aus;
  // An analog locomotive anywhere: the consist runs on one address or is pulled along.
  for (const traktionMitglied& m : loks)
    if (sirdal::driver::IstAnalog(m.proto)) return aus;
  const std::string_view station = traktionZentraleVon(loks.front().key);
  // Seeding with the lead's key keeps a locomotive that shares it from getting a second command;
  // of several followers with one key, the first stays.
  std::set<std::string> gesehen{loks.front().key};
  for (size_t i = 1; i < loks.size(); ++i) {
    const traktionMitglied& m = loks[i];
    if (m.addr < 1 || gesehen.contains(m.key) || traktionZentraleVon(m.key) != station) continue;
    gesehen.insert(m.key);
    aus.push_back(m);
  }
  return aus;
}

// With two usable curves the follower gets the step whose speed is closest to the lead's.
// Otherwise the share of the step range carries over: 64 of 126 becomes 14.2 of 28, so step 14.
int64_t traktionStufe(int64_t step, int64_t f, int64_t g, const traktionMitglied& fuehrung,
                      const traktionMitglied& m) {
  const traktionKurve kf = traktionKurveGelesen(fuehrung.lok, f > 0, fuehrung.stufen, kNeutral);
  const traktionKurve km = traktionKurveGelesen(m.lok, g > 0, m.stufen, kNeutral);
  if (kf.brauchbar() && km.brauchbar())
    return km.stufeFuer(m.stufen, kf.kmhBei(static_cast<double>(step)));
  const double x = static_cast<double>(step) / static_cast<double>(fuehrung.stufen) *
                   static_cast<double>(m.stufen);
  auto s = static_cast<int64_t>(std::round(x));
  // Rounding can give 0, as 1 of 126 does on 28 steps, which would stop a follower while the lead
  // moves.
  if (s < 1) s = 1;
  if (s > m.stufen) s = m.stufen;
  return s;
}

std::vector<traktionBefehl> traktionAuffaechern(const project::File* p, const project::Train* zug,
                                                std::string_view standard,
                                                std::string_view fuehrungID, int64_t step,
                                                int64_t dir) {
  std::vector<traktionBefehl> aus;
  const traktionLokListe l = traktionLoks(p, zug, standard);
  if (!l.fuehrungDa || l.loks.size() < 2 || l.loks.front().locoID != fuehrungID) return aus;
  const traktionMitglied& fuehrung = l.loks.front();
  const int64_t f = richtung(dir);
  for (const traktionMitglied& m : traktionMitlaeufer(l.loks)) {
    traktionBefehl b;
    static_cast<traktionZiel&>(b) = m;
    b.dir = mitRichtung(f, fuehrung, m);
    // A stop bypasses the conversion, which does not return less than 1.
    b.step = step > 0 ? traktionStufe(step, f, b.dir, fuehrung, m) : 0;
    aus.push_back(std::move(b));
  }
  return aus;
}

// Finds the highest lead step within the slowest follower's top speed. Followers without a usable
// curve are passed over, and the result is empty if none is slower than the lead. At 2 km/h per
// step over 28 steps the lead reaches 56; a follower that manages 41 gives step 20, since 21 means
// 42.
traktionDeckelErgebnis traktionDeckelStufe(const project::File* p, const project::Train* zug,
                                           std::string_view standard, int64_t dir) {
  const traktionLokListe l = traktionLoks(p, zug, standard);
  if (!l.fuehrungDa || l.loks.size() < 2) return {};
  const traktionMitglied& fuehrung = l.loks.front();
  const int64_t f = richtung(dir);
  const traktionKurve kf = traktionKurveGelesen(fuehrung.lok, f > 0, fuehrung.stufen, kHoch);
  if (!kf.brauchbar()) return {};
  double c = kf.kmhBei(static_cast<double>(fuehrung.stufen));
  std::string name;
  bool gesenkt = false;
  for (const traktionMitglied& m : traktionMitlaeufer(l.loks)) {
    const int64_t g = mitRichtung(f, fuehrung, m);
    const traktionKurve km = traktionKurveGelesen(m.lok, g > 0, m.stufen, kNiedrig);
    if (!km.brauchbar()) continue;
    const double d = km.kmhBei(static_cast<double>(m.stufen));
    if (c > d) {
      c = d;
      name = m.name;
      gesenkt = true;
    }
  }
  if (!gesenkt) return {};
  // The cap does not fall below 1, even if the lead's first step is already faster than c.
  int64_t deckel = 1;
  for (int64_t j = 1; j <= fuehrung.stufen; ++j) {
    if (kf.kmhBei(static_cast<double>(j)) > c + kDeckelSpiel) break;
    deckel = j;
  }
  return {deckel, name, c};
}

}  // namespace talvor::traktion
