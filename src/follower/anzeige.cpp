#include "follower/anzeige.h"

#include <cmath>

#include "base/json_record.h"

namespace talvor::follower {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(AbfahrtUhr, TALVOR_FIELD(AbfahrtMs, "abfahrtMs", kOmitEmpty),
                   TALVOR_FIELD(AbfahrtS, "abfahrtS", kOmitEmpty));
TALVOR_JSON_FIELDS(FahrreglerBegriff, TALVOR_FIELD(Train, "train"), TALVOR_FIELD(Block, "block"),
                   TALVOR_FIELD(End, "end"), TALVOR_FIELD(Haupt, "haupt"),
                   TALVOR_FIELD(Vor, "vor", kOmitEmpty), TALVOR_FIELD(Grund, "grund", kOmitEmpty),
                   TALVOR_FIELD(SignalID, "signalId", kOmitEmpty),
                   TALVOR_FIELD(SignalName, "signalName", kOmitEmpty),
                   TALVOR_FIELD(Kmh, "kmh", kOmitEmpty),
                   TALVOR_FIELD(StreckeKmh, "streckeKmh", kOmitEmpty), TALVOR_SKIP(HaltCm),
                   TALVOR_SKIP(SignalCm), TALVOR_FIELD(DwellMs, "dwellMs", kOmitEmpty),
                   TALVOR_FIELD(DwellTotalS, "dwellTotalS", kOmitEmpty),
                   TALVOR_FIELD(Bahnhof, "bahnhof", kOmitEmpty), TALVOR_EMBED(Grenze),
                   TALVOR_EMBED(Uhr));

namespace {

constexpr double kSpuerbarCm = 1;

bool weit(double a, double b) { return std::abs(a - b) >= kSpuerbarCm; }

}  // namespace

double aufZehntel(double cm) { return std::round(cm * 10) / 10; }

bool fahrwegFaellig(const FahrwegInfo& gesendet, const FahrwegInfo& neu, bool zeitUm) {
  if (gesendet.Ziel != neu.Ziel || gesendet.Warten != neu.Warten || gesendet.Train != neu.Train)
    return true;
  return zeitUm && (weit(gesendet.ZielCm, neu.ZielCm) || weit(gesendet.FreiCm, neu.FreiCm));
}

CmStand cmStand(const std::map<int64_t, FahrreglerBegriff>& begriffe, const Fahrwege& wege) {
  CmStand aus;
  for (const auto& [adr, b] : begriffe)
    aus[adr] = FollowerCm{aufZehntel(b.HaltCm), aufZehntel(b.SignalCm), 0, 0};
  for (const auto& [adr, w] : wege) {
    FollowerCm& c = aus[adr];
    c.Ziel = aufZehntel(w.ZielCm);
    c.Frei = aufZehntel(w.FreiCm);
  }
  return aus;
}

bool cmSpuerbar(const CmStand& gesendet, const CmStand& neu) {
  if (gesendet.size() != neu.size()) return true;
  for (const auto& [adr, c] : neu) {
    auto it = gesendet.find(adr);
    if (it == gesendet.end()) return true;
    const FollowerCm& a = it->second;
    if (weit(a.Halt, c.Halt) || weit(a.Signal, c.Signal) || weit(a.Ziel, c.Ziel) ||
        weit(a.Frei, c.Frei))
      return true;
  }
  return false;
}

json::Value fahrwegeJSON(const Fahrwege& wege) {
  json::Value::Object o;
  for (const auto& [adr, w] : wege) {
    json::Value::Object e{{"train", w.Train}, {"ziel", w.Ziel}};
    if (!w.Warten.empty()) e["warten"] = w.Warten;
    o[std::to_string(adr)] = std::move(e);
  }
  return o;
}

json::Value cmJSON(const CmStand& cm) {
  json::Value::Object o;
  for (const auto& [adr, c] : cm) {
    json::Value::Object e;
    for (const auto& [name, v] : {std::pair{"halt", c.Halt}, std::pair{"signal", c.Signal},
                                  std::pair{"ziel", c.Ziel}, std::pair{"frei", c.Frei}})
      if (v != 0) e[name] = v;
    o[std::to_string(adr)] = std::move(e);
  }
  return o;
}

}  // namespace talvor::follower
