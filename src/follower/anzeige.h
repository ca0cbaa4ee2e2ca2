// What the browsers' driving displays are told: each train's route path (target, waiting
// reason), its distances (stop point, signal, target, end of the confirmed route) and the
// operation state of the layout. The thresholds here keep the feed quiet while trains creep and
// the position estimate jitters.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "follower/lauf.h"

namespace talvor::follower {

// The departure clock of a cab record: time left until the train may go after its signal
// cleared, and the whole wait.
struct AbfahrtUhr {
  int64_t AbfahrtMs = 0;
  double AbfahrtS = 0;
  friend bool operator==(const AbfahrtUhr&, const AbfahrtUhr&) = default;
};
TALVOR_JSON_DECLARE(AbfahrtUhr);

// The cab-signal record of a placed train, keyed by the address of its first locomotive: the
// aspect in front of its nose, what the next signal shows, the speeds, the dwell countdown, the
// departure clock and the limit that binds it. The two distances travel in the distance push.
struct FahrreglerBegriff {
  std::string Train{};
  std::string Block{};
  int64_t End = 0;
  std::string Haupt{};
  std::string Vor{};
  std::string Grund{};
  std::string SignalID{};
  std::string SignalName{};
  double Kmh = 0;
  double StreckeKmh = 0;
  double HaltCm = 0;
  double SignalCm = 0;
  int64_t DwellMs = 0;
  double DwellTotalS = 0;
  std::string Bahnhof{};
  TempoGrenze Grenze{};
  AbfahrtUhr Uhr{};
  friend bool operator==(const FahrreglerBegriff&, const FahrreglerBegriff&) = default;
};
TALVOR_JSON_DECLARE(FahrreglerBegriff);

// A train's route path; the two distances travel in the distance push, not with the path.
struct FahrwegInfo {
  std::string Train;
  std::string Ziel;
  double ZielCm = 0;
  double FreiCm = 0;
  std::string Warten{};
};

struct FollowerCm {
  double Halt = 0;
  double Signal = 0;
  double Ziel = 0;
  double Frei = 0;
};

struct betriebStand {
  int64_t Heim = 0;
  int64_t Fahren = 0;
  std::vector<std::string> Ruht;
  bool operator==(const betriebStand&) const = default;
};

using Fahrwege = std::map<int64_t, FahrwegInfo>;
using CmStand = std::map<int64_t, FollowerCm>;

// To 0.1 cm, halves away from zero.
double aufZehntel(double cm);

// Whether a new path differs from the pushed one enough to push: any text at once, a distance
// of 1 cm or more only once `zeitUm` (200 ms since the last push).
bool fahrwegFaellig(const FahrwegInfo& gesendet, const FahrwegInfo& neu, bool zeitUm);

// The distances by locomotive address: stop point and signal from the indications, target and
// free end from the route paths.
CmStand cmStand(const std::map<int64_t, FahrreglerBegriff>& begriffe, const Fahrwege& wege);
// The same written over `aus`: an address it already has keeps its node.
void cmStandIn(CmStand& aus, const std::map<int64_t, FahrreglerBegriff>& begriffe,
               const Fahrwege& wege);
// A new address, a missing one or a distance 1 cm or more away from the pushed value.
bool cmSpuerbar(const CmStand& gesendet, const CmStand& neu);
// The same for the stand `cmStand(begriffe, wege)` would make, without making it.
bool cmSpuerbar(const CmStand& gesendet, const std::map<int64_t, FahrreglerBegriff>& begriffe,
                const Fahrwege& wege);

// The frames' maps as JSON text, keyed by the decimal address in byte order; zero distances and
// an empty reason left out. Written straight from the tables, as they go out every tick while
// trains drive; a distance that is not a number fails.
base::Result<std::string> fahrwegeText(const Fahrwege& wege);
base::Result<std::string> cmText(const CmStand& cm);

// An object keyed by the decimal addresses of `m`, in byte order of the keys as a text-keyed
// object has them; `wert` writes each entry's value (it must not write another such object).
template <class M, class F>
void nachAdresseIn(json::Encoder& enc, const M& m, F&& wert) {
  // The key as the member is written, `"digits":`: digits need no escapes.
  struct eintrag {
    std::array<char, 24> text;
    size_t n;
    const typename M::mapped_type* v;
    std::string_view schluessel() const { return {text.data() + 1, n}; }
    std::string_view glied() const { return {text.data(), n + 3}; }
  };
  // Written every tick while trains drive: the thread's row keeps its room.
  thread_local std::vector<eintrag> reihe;
  reihe.clear();
  for (const auto& [adr, v] : m) {
    eintrag& e = reihe.emplace_back();
    char* const anfang = e.text.data() + 1;
    char* const ende = std::to_chars(anfang, e.text.data() + e.text.size() - 2, adr).ptr;
    e.text[0] = '"';
    ende[0] = '"';
    ende[1] = ':';
    e.n = static_cast<size_t>(ende - anfang);
    e.v = &v;
  }
  std::sort(reihe.begin(), reihe.end(),
            [](const eintrag& a, const eintrag& b) { return a.schluessel() < b.schluessel(); });
  enc.beginObject();
  for (const eintrag& e : reihe) {
    enc.keyLiteral(e.glied());
    wert(enc, *e.v);
  }
  enc.endObject();
}

// The same objects written as one value into `enc` (a distance that is not a number fails it).
void fahrwegeIn(json::Encoder& enc, const Fahrwege& wege);
void cmIn(json::Encoder& enc, const CmStand& cm);

}  // namespace talvor::follower
