// The run the program tests make over each station with a layout behind it (the fake station
// programs' --anlage): a train booked from A over B to C on a straight line, driven by the
// built program through the station's real protocol. Each sign is awaited with a deadline.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {

// One station program and how its log shows the drive commands of DCC 3 at 128 steps.
struct FahrtArt {
  std::string itf, name;
  int64_t typ = 0;
  const char* stationProgramm = nullptr;
  std::string kopfzeile;   // the program's first word: "<kopfzeile> 127.0.0.1:<port>"
  std::string fahrKopf;    // a drive command's bytes up to the speed byte, each with a blank
  std::string ersteStufe;  // the speed byte and the rest of step 1 forward
  std::string halt;        // the same of the stop forward
};

// The fake Z21 program as the program drives it.
inline const FahrtArt kZ21{.itf = "z",
                           .name = "Z21",
                           .typ = sirdal::driver::kProduktZ21,
                           .stationProgramm = FAKE_Z21_STATION,
                           .kopfzeile = "z21",
                           .fahrKopf = "0A 00 40 00 E4 13 00 03 ",
                           .ersteStufe = "82 76",
                           .halt = "80 74"};

// The track plan: straights of 60, 40 and 30 cm in a row (6 drawing units a cm), blocks
// A → B → C, one sensor each on the station's feedback module 1, contacts 1–3. The program
// computes its map from the plan, and so does the station for its layout.
inline constexpr std::string_view kPlan = R"({"insts":[
 {"id":1,"type":"straight","px":0,"py":0,"length":360},
 {"id":2,"type":"straight","px":360,"py":0,"length":240},
 {"id":3,"type":"straight","px":600,"py":0,"length":180}],
 "separators":[{"id":"s1","pieceId":1,"t":1},{"id":"s2","pieceId":2,"t":1}],
 "blocks":[
 {"id":"A","anchor":{"pieceId":1,"t":0.5},"sensors":[{"addr":"1.1"}]},
 {"id":"B","anchor":{"pieceId":2,"t":0.5},"sensors":[{"addr":"1.2"}]},
 {"id":"C","anchor":{"pieceId":3,"t":0.5},"sensors":[{"addr":"1.3"}]}]})";

// Train T (20 cm) led by locomotive 3 (DCC, 128 steps) with a learned curve of 5 cm/s per
// step, so that it rises through a few steps and the run stays short; placed in A at 40 cm
// facing end 1; the station `art` at `host`, the track plan `plan`.
inline project::File strecke(const FahrtArt& art, const std::string& host,
                             std::string_view plan = kPlan) {
  project::File f =
      zentralenAnlage("Strecke", art.itf, art.name, art.typ, host, {"drive", "switch", "feedback"});
  project::testing::lokL3UndZugT(f, art.itf);
  f.Locos[0].SpeedSteps = 128;
  project::TrainPlacement& p = f.Trains[0].Placement.emplace();
  p.BlockID = "A";
  p.PosCm = 40;
  p.ForwardEnd = 1;
  project::TrainLearnedCurve c;
  for (int s = 1; s <= 126; ++s) {
    c.CmPerS[std::to_string(s)] = 5.0 * s;
    c.Samples[std::to_string(s)] = 2;
  }
  project::LokKurveSetzen(&f, "L3", c);
  EXPECT_TRUE(json::unmarshal(plan, f.TrackPlan.Model));
  project::Normalize(f, "1.0.2");
  return f;
}

// The drive commands of locomotive 3 among the station's "rx" lines, from line `ab` on.
inline std::vector<std::string> fahrbefehle(const FahrtArt& art, const std::string& ausgabe,
                                            size_t ab = 0) {
  std::vector<std::string> aus;
  std::istringstream in(ausgabe);
  size_t n = 0;
  for (std::string z; std::getline(in, z);) {
    if (!z.starts_with("rx ")) continue;
    if (n++ < ab) continue;
    if (z.starts_with("rx " + art.fahrKopf)) aus.push_back(z.substr(3));
  }
  return aus;
}

// The forward step of a 128-step drive command (its speed byte 0x80 | step + 1, 0x80 the
// stop), or -1 for anything else.
inline int vorwaertsStufe(const FahrtArt& art, const std::string& befehl) {
  const unsigned long b = std::strtoul(befehl.substr(art.fahrKopf.size(), 2).c_str(), nullptr, 16);
  if ((b & 0x80) == 0 || b == 0x81) return -1;
  return b == 0x80 ? 0 : static_cast<int>(b & 0x7F) - 1;
}

inline size_t rxZeilen(const std::string& ausgabe) {
  size_t n = 0;
  std::istringstream in(ausgabe);
  for (std::string z; std::getline(in, z);) n += z.starts_with("rx ") ? 1 : 0;
  return n;
}

class StreckenFahrt : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string vorlage = (fs::temp_directory_path() / "sirdal-fahrt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    konfig_ = vorlage;
  }
  void TearDown() override {
    // The station's own words (a sanitizer's report, a refusal) explain a silent station; its
    // datagram lines are the test's to show.
    if (HasFailure() && station) {
      std::istringstream in(station->ausgabe());
      std::string eigen;
      for (std::string z; std::getline(in, z);)
        if (!z.starts_with("rx ")) eigen += z + "\n";
      const std::optional<int> ende = station->warten(std::chrono::milliseconds(0));
      std::cerr << "Station " << (ende ? "beendet mit " + std::to_string(*ende) : "läuft")
                << ", ihre Ausgabe ohne rx-Zeilen:\n"
                << eigen;
    }
    programm.reset();
    station.reset();
    fs::remove_all(konfig_);
  }
  fs::path log() const { return konfig_ / "Dravo-TALVOR" / "sirdal-stderr.log"; }
  std::string basis;
  fs::path konfig_;

  base::Result<LokaleAntwort> post(const std::string& pfad, std::string koerper = "") {
    return senden(basis + pfad, std::move(koerper));
  }
  base::Result<LokaleAntwort> get(const std::string& pfad) { return abrufen(basis + pfad); }
  // The engine's debug dump, or null.
  json::Value dump() {
    base::Result<LokaleAntwort> a = get("/api/follower/debug");
    if (!a || a->status != 200) return json::Value();
    json::Value v;
    if (!json::unmarshal(a->koerper, v)) return json::Value();
    return v;
  }
  std::string dumpFeld(std::string_view feld) {
    const json::Value d = dump();
    const json::Value* v = d.find(feld);
    return v ? json::marshal(*v).value_or("") : "";
  }
  // The block ids of the program's driving map, in their order.
  std::vector<std::string> kartenBloecke() {
    std::vector<std::string> ids;
    base::Result<LokaleAntwort> a = get("/api/follower/topology");
    if (!a || a->status != 200) return ids;
    json::Value v;
    if (!json::unmarshal(a->koerper, v)) return ids;
    const json::Value* bloecke = v.find("blocks");
    if (!bloecke || !bloecke->isArray()) return ids;
    for (const json::Value& b : bloecke->asArray())
      if (const json::Value* id = b.find("id"); id && id->isString()) ids.push_back(id->asString());
    return ids;
  }
  // Starts the station program `art` with the layout `plan` behind it and the program
  // `programmDatei` with `programmEnv` at it (the project `anpassen` may add to), switches the
  // hardware online and waits until A's sensor reaches the engine.
  void starten(const FahrtArt& art, std::string_view plan = kPlan,
               const std::function<void(project::File&)>& anpassen = {});
  // Its parts: the station program with the layout `plan` behind it (the project folder
  // "Strecke" of the configuration folder, `host` its address); the program on the
  // configuration folder, until it answers; the hardware online until A's sensor is in.
  void stationStarten(const FahrtArt& art, std::string_view plan,
                      const std::function<void(project::File&)>& anpassen, std::string& host);
  void programmStarten();
  // The hardware online until the engine has the blocks `belegt` occupied.
  void anlageEin(const std::string& belegt = R"(["A"])");
  // Switches the hardware online.
  void online();
  // Both programs and the hardware online, without waiting for A's sensor: for a layout whose
  // blocks are others, or a train placed in another block.
  void startenOhneWarten(const FahrtArt& art, std::string_view plan,
                         const std::function<void(project::File&)>& anpassen);
  // Ends both programs, each with exit status 0.
  void beenden();
  // Places T in A, books it to C and lets it go; the station's drive commands rise from step 1
  // to the top and fall to the one stop at C, where T arrives and gives its route back.
  void fahreAbc(const FahrtArt& art);
  // Places T in A at 40 cm and books it to C; the booking answers "booked": true.
  void platzierenUndBuchen();
  // Places train `zug` in `block` facing its end `ende`; the answer is 200.
  void platzieren(const std::string& zug, const std::string& block, int ende) {
    base::Result<LokaleAntwort> a = post(
        "/api/follower/place", base::sprintf(R"({"trainId":"%s","block":"%s","forwardEnd":%d})",
                                             zug, block, static_cast<int64_t>(ende)));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
  }
  // The program's warning `text` reaches the logbook (awaited) and the log.
  void warnungAbwarten(const std::string& text) {
    using namespace std::chrono_literals;
    std::string buch;
    EXPECT_TRUE(bis(
        [&] {
          base::Result<LokaleAntwort> a = get("/api/logbuch");
          buch = a ? a->koerper : "";
          return buch.find(text) != std::string::npos;
        },
        10s))
        << buch;
    EXPECT_THAT(lies(log()), ::testing::HasSubstr(text));
  }
  // T's booking to `ziel` once the station's contacts are in (a refusal for their lack is
  // waited out); the answer.
  std::string buchen(const std::string& ziel = "C") {
    using namespace std::chrono_literals;
    std::string k;
    EXPECT_TRUE(bis(
        [&] {
          base::Result<LokaleAntwort> a = post("/api/follower/book?train=T&to=" + ziel);
          if (!a) return false;
          k = a->koerper;
          return k.find("Melder-Auskunft") == std::string::npos;
        },
        20s))
        << k;
    return k;
  }

  std::unique_ptr<Programm> station, programm;
  // The station takes commands on its standard input (a contact set by hand).
  bool stationMitEingabe = false;
  // The development build, with the route dispatcher asked for.
  std::string programmDatei = SIRDAL_PROGRAMM;
  std::vector<std::string> programmEnv = {"DRAVO_DISPATCHER=1"};
};

inline void StreckenFahrt::stationStarten(const FahrtArt& art, std::string_view plan,
                                          const std::function<void(project::File&)>& anpassen,
                                          std::string& host) {
  using namespace std::chrono_literals;

  const std::string anlage = (konfig_ / "Strecke").string();
  auto projekt = [&](const std::string& h) {
    project::File f = strecke(art, h, plan);
    if (anpassen) anpassen(f);
    return f;
  };
  ASSERT_TRUE(project::SaveFolder(anlage, projekt("")));
  station = std::make_unique<Programm>(
      konfig_, std::vector<std::string>{"--port", "0", "--log", "1", "--anlage", anlage},
      std::vector<std::string>{}, art.stationProgramm, "station.txt", "", stationMitEingabe);
  const std::regex kopfzeile("^" + art.kopfzeile + " (127\\.0\\.0\\.1:[0-9]+)\n");
  ASSERT_TRUE(bis(
      [&] {
        const std::string a = station->ausgabe();
        std::smatch treffer;
        if (!std::regex_search(a, treffer, kopfzeile)) return false;
        host = treffer[1];
        return true;
      },
      30s))
      << station->ausgabe();
  ASSERT_TRUE(project::SaveFolder(anlage, projekt(host)));
}

inline void StreckenFahrt::programmStarten() {
  const std::string port = freierPort();
  basis = "http://127.0.0.1:" + port;
  programm = std::make_unique<Programm>(konfig_, std::vector<std::string>{"--port", port},
                                        programmEnv, programmDatei);
  ASSERT_TRUE(programm->bereit(port)) << programm->ausgabe();
}

inline void StreckenFahrt::online() {
  base::Result<LokaleAntwort> a = post("/api/hardware/online");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
}

inline void StreckenFahrt::startenOhneWarten(const FahrtArt& art, std::string_view plan,
                                             const std::function<void(project::File&)>& anpassen) {
  std::string host;
  stationStarten(art, plan, anpassen, host);
  if (HasFatalFailure()) return;
  alsArbeitsbereich(konfig_, (konfig_ / "Strecke").string());
  programmStarten();
  if (HasFatalFailure()) return;
  online();
}

inline void StreckenFahrt::anlageEin(const std::string& belegt) {
  using namespace std::chrono_literals;

  online();
  if (HasFatalFailure()) return;
  // The station's feedback reaches the engine.
  ASSERT_TRUE(bis([&] { return dumpFeld("blocksOccupied") == belegt; }, 20s))
      << dumpFeld("blocksOccupied") << lies(log());
}

inline void StreckenFahrt::starten(const FahrtArt& art, std::string_view plan,
                                   const std::function<void(project::File&)>& anpassen) {
  std::string host;
  stationStarten(art, plan, anpassen, host);
  if (HasFatalFailure()) return;
  fs::create_directories(log().parent_path());
  std::ofstream(log().parent_path() / "workspace.json")
      << R"({"version": 1, "dir": "", "lastPath": ")" << (konfig_ / "Strecke").string() << R"("})";
  programmStarten();
  if (HasFatalFailure()) return;
  anlageEin();
}

inline void StreckenFahrt::beenden() {
  using namespace std::chrono_literals;
  programm->signal(SIGTERM);
  EXPECT_EQ(programm->warten(60s), 0);
  station->signal(SIGTERM);
  EXPECT_EQ(station->warten(30s), 0);
}

inline void StreckenFahrt::platzierenUndBuchen() {
  base::Result<LokaleAntwort> a =
      post("/api/follower/place", R"({"trainId":"T","block":"A","forwardEnd":1,"posCm":40})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  a = post("/api/follower/book?train=T&to=C");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(a->koerper, ::testing::HasSubstr(R"("booked":true)"));
}

inline void StreckenFahrt::fahreAbc(const FahrtArt& art) {
  using namespace std::chrono_literals;

  starten(art);
  if (HasFatalFailure()) return;
  platzierenUndBuchen();
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a;
  // The route from A over B to C is held for T, its first hop reserved.
  EXPECT_THAT(dumpFeld("held"),
              ::testing::HasSubstr(R"("from":"A","headHop":-1,"hops":["B","C"])"));
  EXPECT_THAT(dumpFeld("reservedBlocks"), ::testing::HasSubstr(R"("B":"T")"));

  const size_t vorher = rxZeilen(station->ausgabe());
  a = post("/api/follower/go?train=T&maxCmS=30");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(a->koerper, ::testing::HasSubstr(R"("ok":true)"));

  // From step 1 forward one step at a time up to the top, then down to the one stop, the last.
  ASSERT_TRUE(bis(
      [&] {
        const std::vector<std::string> f = fahrbefehle(art, station->ausgabe(), vorher);
        return !f.empty() && f.back() == art.fahrKopf + art.halt;
      },
      30s))
      << ::testing::PrintToString(fahrbefehle(art, station->ausgabe(), vorher)) << lies(log());
  const std::vector<std::string> f = fahrbefehle(art, station->ausgabe(), vorher);
  EXPECT_EQ(f.front(), art.fahrKopf + art.ersteStufe);
  std::vector<int> stufen;
  for (const std::string& d : f) stufen.push_back(vorwaertsStufe(art, d));
  const auto gipfel = std::max_element(stufen.begin(), stufen.end());
  EXPECT_GE(*gipfel, 3) << ::testing::PrintToString(stufen);
  for (auto it = stufen.begin(); it != gipfel; ++it)
    EXPECT_EQ(*(it + 1), *it + 1) << "rising one step a tick: " << ::testing::PrintToString(stufen);
  EXPECT_EQ(std::count(stufen.begin(), stufen.end(), 0), 1) << ::testing::PrintToString(stufen);

  // C's sensor (with the stop's echo where the station sends one) makes it an arrival, and the
  // route is given back.
  ASSERT_TRUE(bis(
      [&] {
        return lies(log()).find("Fahren V2: T steht am Straßen-Ende (Melder-Beleg) — angekommen") !=
               std::string::npos;
      },
      10s))
      << lies(log());
  EXPECT_TRUE(
      bis([&] { return dumpFeld("reservedBlocks") == "{}" && dumpFeld("held") == "{}"; }, 5s))
      << dumpFeld("reservedBlocks") << dumpFeld("held");
  EXPECT_EQ(dumpFeld("blocksOccupied"), R"(["C"])");

  // The trip recorder ends with the stop at the route's end.
  base::Result<LokaleAntwort> schrieb = get("/api/follower/fahrtenschreiber");
  ASSERT_TRUE(schrieb);
  ASSERT_EQ(schrieb->status, 200) << schrieb->koerper;
  json::Value aufzeichnung;
  ASSERT_TRUE(json::unmarshal(schrieb->koerper, aufzeichnung)) << schrieb->koerper;
  const json::Value* eintraege = aufzeichnung.find("eintraege");
  ASSERT_TRUE(eintraege && eintraege->isArray() && !eintraege->asArray().empty())
      << schrieb->koerper;
  const json::Value& letzter = eintraege->asArray().back();
  ASSERT_TRUE(letzter.find("halt")) << schrieb->koerper;
  EXPECT_THAT(letzter.find("halt")->asString(),
              ::testing::MatchesRegex("Straßen-Ende erreicht \\(C, Rest [0-9.]+ cm.*\\) — Halt"));
  EXPECT_EQ(letzter.find("stufeNeu")->asNumber(), 0);

  beenden();
}

}  // namespace talvor::sirdalhost
