// A hand-built layout for the target search tests: Nord is the start station with platforms
// N1 and N2, Süd has platform S1 and through track S2, Schatten is a shadow station with
// storage tracks H1 and H2; every other block is plain. Every block gets an addressed sensor
// unless the test takes it away.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automatik/zielsuche.h"
#include "base/rand.h"
#include "fahrstrasse/dispatcher.h"
#include "karte.h"

namespace talvor::automatik::probe {

struct Netz {
  follower::FahrKarte karte;
  fahrstrasse::dispatcher d;
  fahrstrasse::dispatchWorld welt;
  std::shared_ptr<const stationMap> stationen;
  fahrstrasse::routeRequest req;
  zielAbsage absage;
  base::Rand rand{1};
  std::vector<std::string> zeilen;
  std::vector<std::string> abgelehnt;
  bool tour = false;
  bool messung = false;
  bool eichAktiv = false;
  std::set<std::string> eichBloecke;
  std::set<std::string> eichStumpf;

  Netz() {
    req.trainID = "T";
    req.gattung = "G";
    stationen = std::make_shared<const stationMap>(probe::stationen({
        R"({"id":"nord","name":"Nord","blocks":["N1","N2"]})",
        R"({"id":"sued","name":"Süd","blocks":["S1","S2"],"through":["S2"]})",
        R"({"id":"schatten","name":"Schatten","schatten":true,"blocks":["H1","H2"]})",
    }));
  }

  // Joins the blocks in a row, each end 1 to the next one's end 0.
  void linie(const std::vector<std::string>& ids) {
    for (size_t i = 0; i + 1 < ids.size(); ++i) verbinde(karte, ids[i], 1, ids[i + 1], 0);
    for (const std::string& id : ids)
      if (!karte.contains(id)) karte[id] = block(id);
  }
  follower::FollowerBlock& b(const std::string& id) { return karte.at(id); }
  void stationenAus(std::initializer_list<std::string> objekte) {
    stationen = std::make_shared<const stationMap>(probe::stationen(objekte));
  }

  zielKontext kontext() {
    for (auto& [id, blk] : karte)
      if (blk.Melders.empty()) blk.Melders.push_back({"s88", "1", 0, ""});
    welt.karte = &karte;
    zielKontext k;
    k.d = &d;
    k.welt = &welt;
    k.req = req;
    k.stationen = stationen;
    k.absage = &absage;
    k.fragen.eichTourWants = [this](const std::string&) { return tour; };
    k.fragen.messfahrtAktivFor = [this](const std::string&) { return messung; };
    k.fragen.eichActiveFor = [this](const std::string&) { return eichAktiv; };
    k.fragen.eichNeedsBlock = [this](const std::string& b) { return eichBloecke.contains(b); };
    k.fragen.eichNeedsStubRc = [this](const std::string& b) { return eichStumpf.contains(b); };
    k.fragen.platzAbgelehnt = [this](const std::string&, const std::string& b, double, double) {
      abgelehnt.push_back(b);
    };
    k.fragen.zufall = [this](uint64_t n) { return rand.uniform(n); };
    k.fragen.zielwahl = [this](const std::string&, const std::string& z) { zeilen.push_back(z); };
    return k;
  }
  // A block without an addressed sensor.
  void ohneMelder(const std::string& id) { b(id).Melders.push_back({"s88", "", 0, ""}); }

  zielErgebnis suche(const std::string& start = "N1", int64_t ende = 1,
                     const std::string& meiden = "") {
    const zielKontext k = kontext();
    return zielSuche("T", start, ende, meiden, karte, k);
  }
};

// "S1/1 A/6": every target with its rank, in order.
inline std::string ziele(const zielErgebnis& e) {
  std::string s;
  for (const zielKandidat& z : e.kandidaten)
    s += (s.empty() ? "" : " ") + z.Block + "/" + std::to_string(z.Rang);
  return s;
}

inline std::string bloecke(const zielAbsage& a) {
  std::string s;
  for (const auto& z : a.liste()) s += (s.empty() ? "" : " ") + z.Block;
  return s;
}

}  // namespace talvor::automatik::probe
