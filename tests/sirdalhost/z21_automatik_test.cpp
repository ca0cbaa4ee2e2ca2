// End to end over the Z21 protocol, in automatic operation: the built program sends a push-pull
// train off on its own from Nord's platform, picks Süd's platform, drives there through the
// fake Z21 program's layout, dwells, turns and drives back to Nord. Each sign is awaited with a
// deadline; the program hears the train only through the station's contacts and echoes.
#include <chrono>

#include "sirdal/driver/device.h"
#include "sirdalhost/strecken_fahrt.h"
#include "sirdalhost/strom.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// X (10 cm) – A (60) – B (40) – C (30) – Y (10), contacts 1.1–1.3 on A, B and C: the short blocks
// beyond the ends keep A and C from being dead ends, so each is a platform to drive to, not a
// stub; without a sensor of their own a stop that rolls a little past a platform's end is not
// taken for a train in them. A short safety reserve: T (20 cm) stopped at a platform stands
// wholly inside it, and its route is given back.
constexpr std::string_view kPlanMitEnden = R"({"insts":[
 {"id":1,"type":"straight","px":0,"py":0,"length":60},
 {"id":2,"type":"straight","px":60,"py":0,"length":360},
 {"id":3,"type":"straight","px":420,"py":0,"length":240},
 {"id":4,"type":"straight","px":660,"py":0,"length":180},
 {"id":5,"type":"straight","px":840,"py":0,"length":60}],
 "separators":[{"id":"s1","pieceId":1,"t":1},{"id":"s2","pieceId":2,"t":1},
  {"id":"s3","pieceId":3,"t":1},{"id":"s4","pieceId":4,"t":1}],
 "blocks":[
 {"id":"X","anchor":{"pieceId":1,"t":0.5}},
 {"id":"A","anchor":{"pieceId":2,"t":0.5},"sensors":[{"addr":"1.1"}]},
 {"id":"B","anchor":{"pieceId":3,"t":0.5},"sensors":[{"addr":"1.2"}]},
 {"id":"C","anchor":{"pieceId":4,"t":0.5},"sensors":[{"addr":"1.3"}]},
 {"id":"Y","anchor":{"pieceId":5,"t":0.5}}],
 "settings":{"gauge":"H0","safety":{"distCm":5}}})";

class Z21Automatik : public StreckenFahrt {
 protected:
  size_t zeilen(const std::string& teil) { return zaehle(lies(log()), teil); }
  bool imLog(const std::string& teil, std::chrono::milliseconds frist) {
    return bis([&] { return zeilen(teil) > 0; }, frist);
  }
  std::vector<std::string> befehle(size_t ab = 0) {
    return fahrbefehle(kZ21, station->ausgabe(), ab);
  }
};

bool zahlIn(const json::Value& v, std::string_view k, double* aus) {
  const json::Value* f = v.find(k);
  if (f == nullptr || !f->isNumber()) return false;
  *aus = f->asNumber();
  return true;
}

// The dwell of an "auto" entry: 10 s at Süd, with 0 < remaining <= 10 s.
bool wartetInSued(const json::Value& e) {
  double gesamt = 0, rest = 0;
  const json::Value* b = e.find("bahnhof");
  return zahlIn(e, "dwellTotalS", &gesamt) && gesamt == 10 && zahlIn(e, "dwellRemainMs", &rest) &&
         rest > 0 && rest <= 10000 && b != nullptr && b->isString() && b->asString() == "Süd";
}

TEST_F(Z21Automatik, APushPullTrainDrivesToTheNextPlatformDwellsTurnsAndComesBack) {
  starten(kZ21, kPlanMitEnden, [](project::File& f) {
    // The train's length comes from its vehicles; the station's world has T 20 cm long, and
    // so must the program, or the turn leaves its head where the tail was.
    f.Locos[0].LengthCm = 20;
    f.Trains[0].LenCm = 20;
    f.Trains[0].Wendezug = true;
    for (const char* text : {R"({"id":"nord","name":"Nord","blocks":["A"]})",
                             R"({"id":"sued","name":"Süd","blocks":["C"]})"}) {
      json::Value st;
      ASSERT_TRUE(json::unmarshal(text, st));
      f.Stations.push_back(st);
    }
  });
  if (HasFatalFailure()) return;
  const std::string port = basis.substr(basis.rfind(':') + 1);
  Strom strom = Strom::oeffnen(port, "/api/follower/stream");
  ASSERT_TRUE(strom.c);

  const size_t vorher = rxZeilen(station->ausgabe());
  base::Result<LokaleAntwort> a =
      post("/api/train/auto", R"({"trainId":"T","on":true,"depart":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  // The sensors' start-up after going online holds the target search for a few seconds.
  ASSERT_TRUE(imLog("AUTO: T — Ziel C gewählt: nächster Bahnsteig (Süd).", 20s)) << lies(log());
  ASSERT_TRUE(imLog("AUTO: T fährt → C (selbst gewählt).", 5s)) << lies(log());
  base::Result<LokaleAntwort> buch = get("/api/logbuch");
  ASSERT_TRUE(buch);
  EXPECT_THAT(buch->koerper, HasSubstr("fährt nach C — nächster Bahnsteig (Süd)."));

  // Up from step 1 forward one step at a time, down to the one stop at C.
  ASSERT_TRUE(bis(
      [&] {
        const std::vector<std::string> f = befehle(vorher);
        return !f.empty() && f.back() == kZ21.fahrKopf + kZ21.halt;
      },
      30s))
      << ::testing::PrintToString(befehle(vorher)) << lies(log());
  const std::vector<std::string> hin = befehle(vorher);
  EXPECT_EQ(hin.front(), kZ21.fahrKopf + kZ21.ersteStufe);
  std::vector<int> stufen;
  for (const std::string& d : hin) stufen.push_back(vorwaertsStufe(kZ21, d));
  const auto gipfel = std::max_element(stufen.begin(), stufen.end());
  EXPECT_GE(*gipfel, 3) << ::testing::PrintToString(stufen);
  for (auto it = stufen.begin(); it != gipfel; ++it)
    EXPECT_EQ(*(it + 1), *it + 1) << ::testing::PrintToString(stufen);
  EXPECT_EQ(std::count(stufen.begin(), stufen.end(), 0), 1) << ::testing::PrintToString(stufen);

  // Arrival at Süd's platform, 10 s by default: shown on the stream and in the routes.
  const std::string angekommen = "AUTO: T angekommen — nächstes Ziel in 10.0 s.";
  ASSERT_TRUE(imLog(angekommen, 15s)) << lies(log());
  const auto an = std::chrono::steady_clock::now();
  EXPECT_EQ(zeilen("BAHNHOF: T hält am Bahnsteig C (Süd) — Abfahrt in 10 s."), 1u) << lies(log());
  const std::optional<json::Value> rahmen = strom.naechstes(
      "follower",
      [](const json::Value& v) {
        const json::Value* f = v.find("follower");
        const json::Value* k = f ? f->find("kind") : nullptr;
        return k != nullptr && k->isString() && k->asString() == "auto" && wartetInSued(*f);
      },
      5s);
  EXPECT_TRUE(rahmen) << strom.gelesen;
  base::Result<LokaleAntwort> routen = get("/api/follower/routes");
  ASSERT_TRUE(routen);
  json::Value r;
  ASSERT_TRUE(json::unmarshal(routen->koerper, r)) << routen->koerper;
  const json::Value* eintrag = r.find("auto") ? r.find("auto")->find("T") : nullptr;
  ASSERT_TRUE(eintrag) << routen->koerper;
  EXPECT_TRUE(wartetInSued(*eintrag)) << routen->koerper;

  // No new route while T dwells; after it the fresh route leaves C over the tail: T turns.
  const std::string wende =
      "AUTO: T — ↩ Wende: frisch gebuchte Straße verlässt C über das Heck. Abfahrt in "
      "Gegenrichtung nach dem Umbau.";
  const size_t nachHin = rxZeilen(station->ausgabe());
  ASSERT_TRUE(bis([&] { return dumpFeld("held") == "{}"; }, 5s)) << dumpFeld("held");
  std::chrono::steady_clock::duration gebucht{};
  ASSERT_TRUE(bis(
      [&] {
        if (dumpFeld("held") == "{}") return false;
        gebucht = std::chrono::steady_clock::now() - an;
        return true;
      },
      15s))
      << lies(log());
  EXPECT_GE(gebucht, 9500ms);
  ASSERT_TRUE(imLog(wende, 5s)) << lies(log());
  EXPECT_EQ(zeilen(wende), 1u);

  // The turn is one stop in reverse, then T drives off reverse and stops at Nord.
  const std::string rueckHalt = kZ21.fahrKopf + "00 F4";
  ASSERT_TRUE(imLog("BAHNHOF: T hält am Bahnsteig A (Nord) — Abfahrt in 10 s.", 40s))
      << ::testing::PrintToString(befehle(nachHin)) << lies(log());
  const std::vector<std::string> zurueck = befehle(nachHin);
  ASSERT_GE(zurueck.size(), 3u) << ::testing::PrintToString(zurueck);
  EXPECT_EQ(zurueck.front(), rueckHalt) << ::testing::PrintToString(zurueck);
  EXPECT_NE(zurueck[1], rueckHalt) << ::testing::PrintToString(zurueck);
  EXPECT_EQ(zurueck.back(), rueckHalt) << ::testing::PrintToString(zurueck);
  EXPECT_EQ(std::count(zurueck.begin(), zurueck.end(), rueckHalt), 2)
      << ::testing::PrintToString(zurueck);
  EXPECT_TRUE(bis([&] { return zeilen(angekommen) == 2; }, 2s)) << lies(log());

  beenden();
}

}  // namespace
}  // namespace talvor::sirdalhost
