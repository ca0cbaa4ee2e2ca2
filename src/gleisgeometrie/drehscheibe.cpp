/*
 * Turns the stored state of a bridge piece into a position, a sampled line in drawing coordinates
 * and a list of exits. The state passes through gespeicherteZahl and lageMod, which reduce any
 * input to a whole number from 0 up; DrehscheibeLage and BuehneLage then fit it to the number of
 * positions. The line functions take their measures from the options, derive a start point, an
 * angle and a length in the piece's own coordinates, and leave sampling and placing to bruecke.
 * Nothing is kept between calls, so a changed state shows at the next call.
 */
#include "gleisgeometrie/drehscheibe.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// The stored position as a whole number; unreadable values read 0.
double gespeicherteZahl(const json::Value* lage) {
  if (lage == nullptr) return 0;
  if (lage->isNumber()) return naechste(lage->asNumber());
  if (lage->isString()) {
    std::string_view t = lage->asString();
    constexpr std::string_view kLeer = " \t\n\r\v\f";
    size_t a = t.find_first_not_of(kLeer);
    if (a == std::string_view::npos) return 0;
    t = t.substr(a, t.find_last_not_of(kLeer) - a + 1);
    // std::from_chars accepts a minus but no plus, so one plus is taken off here. " +7 " reads 7,
    // while "++7" reads 0.
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return 0;
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "12a" stops at the "a" and reads 0, as does a number too
    // large for int64_t.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return static_cast<double>(v);
  }
  return 0;
}

// Wraps the state into 0 … n-1: with n = 24 a state of 50 gives 2. A negative state gives 0
// instead of wrapping backwards. The early return keeps fmod from dividing by 0, whose NaN must
// not reach the cast to int.
int lageMod(double n, const Instanz& piece) {
  if (n <= 0) return 0;
  double v = gespeicherteZahl(feld(piece.Rohes, "state"));
  // NaN and infinities are no position.
  if (!(v >= 0) || std::isinf(v)) return 0;
  return static_cast<int>(std::fmod(v, n));
}

// Samples the bridge from (sx, sy) over length l at angle w, all in the piece's own coordinates.
// Each of the k + 1 points is turned by Rot and then shifted to the piece's place; the heading is
// the same for all of them.
std::vector<Punkt> bruecke(const Instanz& piece, double sx, double sy, double w, double l) {
  int k = teileZahl(std::ceil(l / konst::kBuehneLinieTeilPx), 2);
  double c = std::cos(w * kRad), s = std::sin(w * kRad);
  double heading = Norm360(w + piece.Rot);
  std::vector<Punkt> out;
  out.reserve(k + 1);
  for (int j = 0; j <= k; ++j) {
    double t = l * j / k;
    auto [rx, ry] = Drehen(sx + t * c, sy + t * s, piece.Rot);
    out.push_back(Punkt{piece.PX + rx, piece.PY + ry, heading, 0});
  }
  return out;
}

}  // namespace

int DrehscheibeLage(int n, const Instanz& piece) { return lageMod(n, piece); }

int BuehneLage(int n, const Instanz& piece) {
  if (piece.Art == "turntable") return DrehscheibeLage(n, piece);
  // The large modulus only makes the value fit an int; the limit comes from std::min. With n = 5 a
  // state of 7 gives 4 here, but 2 on a turntable.
  return std::min(n - 1, lageMod(static_cast<double>(1 << 30), piece));
}

std::vector<Punkt> DrehscheibeBuehneLinie(const Instanz& piece, const Parameter& p) {
  DrehscheibenMasse m = DrehscheibeMass(p, piece.Opts);
  int pos = DrehscheibeLage(m.N, piece);
  double b = m.RG - konst::kBuehneRandPx;
  double w = 360.0 * pos / m.N;
  // Starts at the rim opposite to w, so the line runs through the centre. With N = 24 and pos = 6,
  // w is 90 and the line goes from (0, -b) to (0, b). Half a turn further gives the same line with
  // the opposite heading.
  return bruecke(piece, -b * std::cos(w * kRad), -b * std::sin(w * kRad), w, 2 * b);
}

std::vector<Punkt> BuehneLinie(const Instanz& piece, const Parameter& p) {
  if (piece.Art == "segmentscheibe") {
    SegmentMasse m = SegmentMass(p, piece.Opts);
    int pos = BuehneLage(m.N, piece);
    // A segment bridge swings about the piece's origin, so its line starts there and only the
    // angle depends on the position.
    return bruecke(piece, 0, 0, m.W0 + m.Schritt * pos, m.L - konst::kBuehneRandPx);
  }
  if (piece.Art == "schiebebuehne") {
    SchiebeMasse m = SchiebeMass(p, piece.Opts);
    int pos = BuehneLage(m.N, piece);
    double l = m.L - konst::kBuehneRandPx;
    // A transfer table keeps angle 0 and is centred in x; the position moves it along y only.
    return bruecke(piece, -l / 2, m.Y0 + m.Abstand * pos, 0, l);
  }
  return DrehscheibeBuehneLinie(piece, p);
}

BuehnenAbgaenge buehneAbgangListe(const Instanz& piece, const Parameter& p) {
  auto ganz = [](double x) { return static_cast<int>(naechste(x)); };
  if (piece.Art == "schiebebuehne") {
    SchiebeMasse m = SchiebeMass(p, piece.Opts);
    return {m.N, m.Abgaenge, ganz(m.L - konst::kBuehneRandPx)};
  }
  if (piece.Art == "segmentscheibe") {
    SegmentMasse m = SegmentMass(p, piece.Opts);
    std::vector<int> a = m.Abgaenge;
    // N is one above the highest position BuehneLage returns, so this additional exit cannot be
    // mistaken for a position.
    a.push_back(m.N);
    return {m.N, a, ganz(m.L - konst::kBuehneRandPx)};
  }
  DrehscheibenMasse m = DrehscheibeMass(p, piece.Opts);
  return {m.N, m.Abgaenge, ganz(2 * (m.RG - konst::kBuehneRandPx))};
}

}  // namespace talvor::gleisgeometrie
