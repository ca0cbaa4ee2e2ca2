// Destination stations: the candidate tracks and their order, who may stop, and planning with
// a free track, with all tracks taken and without any way.
#include "automatik/zielbahnhof.h"

#include <gtest/gtest.h>

#include <memory>

namespace talvor::automatik {
namespace {

using follower::routeHop;

std::shared_ptr<followerStation> nordbahnhof() {
  auto st = std::make_shared<followerStation>();
  st->ID = "NB";
  st->Name = "Nordbahnhof";
  st->Blocks = {"N1", "N2", "N3", "N9", "D1"};
  st->Halt = {"N2", "N1", "D1"};
  st->Through = {"D1", "N9"};
  st->HaltNotfalls = {"D1"};
  return st;
}

stationMap karteVon(const std::shared_ptr<followerStation>& st) {
  stationMap m;
  for (const std::string& b : st->Blocks) m[b] = st;
  return m;
}

TEST(Zielbahnhof, GleiseInDerReihenfolge) {
  auto st = nordbahnhof();
  // Stop tracks by ID; a through track only as an emergency track; N3, N9 are no candidates.
  EXPECT_EQ(zielbahnhofGleise(st.get(), "", {}), (std::vector<std::string>{"N1", "N2", "D1"}));
  EXPECT_EQ(zielbahnhofGleise(st.get(), "", {{"N1", true}, {"N2", false}}),
            (std::vector<std::string>{"N2", "D1"}));
  EXPECT_TRUE(zielbahnhofGleise(nullptr, "", {}).empty());
  // A shadow station: every block but its through tracks.
  st->Schatten = true;
  EXPECT_EQ(zielbahnhofGleise(st.get(), "", {}), (std::vector<std::string>{"N1", "N2", "N3"}));
  // ... unless it is driven through.
  st->Mode = "durchfahrt";
  EXPECT_EQ(zielbahnhofGleise(st.get(), "", {}), (std::vector<std::string>{"N1", "N2", "D1"}));
}

TEST(Zielbahnhof, WerHaltenDarf) {
  struct fall {
    const char* name;
    std::string mode;
    bool ohneHalt;
    std::set<std::string> sperr;
    std::map<std::string, double> dwell;
    bool haelt;
  };
  for (const fall& f : std::vector<fall>{
           {"plain", "", false, {}, {}, true},
           {"class locked", "", false, {"G"}, {}, false},
           {"class locked, mode stop", "stop", false, {"G"}, {}, true},
           {"no default dwell", "", true, {}, {}, false},
           {"no default dwell, class dwell", "", true, {}, {{"G", 30}}, true},
           {"no default dwell, class dwell 0", "", true, {}, {{"G", 0}}, false},
           {"no default dwell, mode stop", "stop", true, {}, {}, true},
       }) {
    auto st = nordbahnhof();
    st->Mode = f.mode;
    st->VorgabeOhneHalt = f.ohneHalt;
    st->GattSperr = f.sperr;
    st->GattDwellS = f.dwell;
    EXPECT_EQ(!zielbahnhofGleise(st.get(), "G", {}).empty(), f.haelt) << f.name;
  }
}

// A fake route search: a route is found to every target not in `zu`, unless it is in the
// planned-free set of the request.
struct suche {
  std::set<std::string> zu;
  std::set<std::string> keinWeg;
  std::vector<std::string> gefragt;
  routeSuche fn() {
    return [this](const fahrstrasse::routeRequest& r) -> std::vector<routeHop> {
      gefragt.push_back(r.to);
      if (keinWeg.contains(r.to)) return {};
      if (zu.contains(r.to) && !r.planFrei.contains(r.to)) return {};
      routeHop a;
      a.Block = "V";
      routeHop b;
      b.Block = r.to;
      return {a, b};
    };
  }
};

TEST(Zielbahnhof, Planen) {
  auto st = nordbahnhof();
  const stationMap m = karteVon(st);
  follower::FahrKarte karte;
  karte["D1"].Einspur = true;  // a single-track chain block is never a candidate
  const keinWegGrund grund = [](const fahrstrasse::routeRequest& r) {
    return "Weg nach " + r.to + " gesperrt";
  };
  fahrstrasse::routeRequest req;
  req.from = "A";
  req.trainID = "T";

  suche s;
  auto [p, text] = zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, req);
  ASSERT_TRUE(p) << text;
  EXPECT_EQ(p->gleis, "N1");
  EXPECT_FALSE(p->warten);
  EXPECT_EQ(p->req.to, "N1");
  EXPECT_EQ(p->name, "Nordbahnhof");

  // Both stop tracks occupied: planned as if free, the first such track reserved.
  s.zu = {"N1", "N2"};
  auto [w, t2] = zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, req);
  ASSERT_TRUE(w) << t2;
  EXPECT_TRUE(w->warten);
  EXPECT_EQ(w->gleis, "N1");
  EXPECT_TRUE(w->req.planFrei.contains("N3"));
  EXPECT_TRUE(w->bloecke.contains("N9"));

  s.keinWeg = {"N1", "N2"};
  EXPECT_EQ(zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, req).second,
            "kein Weg nach Nordbahnhof — Weg nach N1 gesperrt");
  EXPECT_EQ(zielbahnhofPlanenMit("X", karte, m, s.fn(), grund, req).second,
            "Bahnhof X gibt es im Gleisplan nicht");
  st->GattSperr = {"G"};
  fahrstrasse::routeRequest g = req;
  g.gattung = "G";
  EXPECT_EQ(zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, g).second,
            "in Nordbahnhof hält dieser Zug nicht (Gattung gesperrt, Durchfahrt oder alle Gleise "
            "gesperrt)");

  // Standing in the station: refused, unless a circuit back to the own track is asked for.
  fahrstrasse::routeRequest drin = req;
  drin.from = "N2";
  EXPECT_EQ(zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, drin).second,
            "der Zug steht schon in Nordbahnhof");
  drin.runde = true;
  s.keinWeg.clear();
  s.zu.clear();
  auto [r, t3] = zielbahnhofPlanenMit("NB", karte, m, s.fn(), grund, drin);
  ASSERT_TRUE(r) << t3;
  EXPECT_EQ(r->gleis, "N2");
}

TEST(Zielbahnhof, ZuKurzesGleisWirdUebersprungen) {
  auto st = nordbahnhof();
  st->LaengePruefen = {"N1", "N2"};
  const stationMap m = karteVon(st);
  follower::FahrKarte karte;
  for (const char* b : {"N1", "N2"}) {
    karte[b].ID = b;
    karte[b].CmLen = 100;
    karte[b].Ends.resize(2);
  }
  karte["N2"].CmLen = 0;  // room unknown: accepted
  fahrstrasse::routeRequest req;
  req.from = "A";
  req.lenCm = 150;
  suche s;
  auto [p, text] = zielbahnhofPlanenMit("NB", karte, m, s.fn(), {}, req);
  ASSERT_TRUE(p) << text;
  EXPECT_EQ(p->gleis, "N2");
}

}  // namespace
}  // namespace talvor::automatik
