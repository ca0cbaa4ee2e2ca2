// End to end over the CS2/CS3 CAN frames: the built program with a project whose plan binds
// sensors of the fake Central Station program's S88 socket and Link S88. Its feedback stream
// shows the modules and a contact change, a new sensor in the plan rebuilds the stream with
// a hint, and the station's measurements are asked for while a browser wants them. Each sign is
// awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "base/clock.h"
#include "base/json.h"
#include "base/net/conn.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/strom.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Three straights in a row, 0 to 360, 360 to 600 and 600 to 780, cut by separators at the ends of
// the first two. All three pieces are in both variants; `mitDrei` only adds block C with its
// sensor 3.1, so the two plans differ in nothing else. The added text begins with the comma that
// keeps the array valid.
std::string plan(bool mitDrei) {
  std::string bloecke =
      R"({"id": "A", "anchor": {"pieceId": 1, "t": 0.5}, "fbInterfaceId": "c", "sensors": [{"addr": "1.5"}]},)"
      R"({"id": "B", "anchor": {"pieceId": 2, "t": 0.5}, "fbInterfaceId": "c", "sensors": [{"addr": "1101.5"}]})";
  if (mitDrei)
    bloecke +=
        R"(,{"id": "C", "anchor": {"pieceId": 3, "t": 0.5}, "fbInterfaceId": "c", "sensors": [{"addr": "3.1"}]})";
  return R"({"insts": [{"id": 1, "type": "straight", "px": 0, "py": 0, "length": 360},)"
         R"({"id": 2, "type": "straight", "px": 360, "py": 0, "length": 240},)"
         R"({"id": 3, "type": "straight", "px": 600, "py": 0, "length": 180}],)"
         R"("separators": [{"id": "s1", "pieceId": 1, "t": 1}, {"id": "s2", "pieceId": 2, "t": 1}],)"
         R"("blocks": [)" +
         bloecke + R"(], "settings": {"gauge": "H0"}})";
}

project::File anlage(const std::string& host) {
  project::File f = zentralenAnlage("Cs3", "c", "CS3", sirdal::driver::kProduktCS3, host,
                                    {"drive", "switch", "feedback"});
  json::Value model;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns one.
  EXPECT_TRUE(json::unmarshal(plan(false), model));
  f.TrackPlan.Revision = 1;
  f.TrackPlan.Model = model;
  project::Normalize(f, "1.0.2");
  return f;
}

// A missing key gives a shared empty value instead of a null pointer, so lookups can be nested
// without a check at each level. The result otherwise refers into `v`, which has to outlive it.
const json::Value& feld(const json::Value& v, std::string_view k) {
  static const json::Value leer;
  const json::Value* f = v.find(k);
  return f ? *f : leer;
}

// The first entry with this module and channel decides. False means free, but also that the
// channel or the whole list is absent, so a false result alone does not prove that the station
// reported the contact.
bool kanalBelegt(const json::Value& v, int64_t modul, int64_t kanal) {
  const json::Value& k = feld(feld(v, "feedback"), "channels");
  if (!k.isArray()) return false;
  for (const json::Value& c : k.asArray())
    if (feld(c, "module").isNumber() && feld(c, "module").asNumber() == modul &&
        feld(c, "channel").asNumber() == kanal)
      return feld(c, "occupied").isBool() && feld(c, "occupied").asBool();
  return false;
}

// The frames the station received since `ab`, of one kind, with the offset where they stand.
size_t zaehleAb(const std::string& s, size_t ab, const std::string& teil) {
  // substr throws when the start lies past the end. Clamping makes an offset of 500 in a text of
  // 400 characters an empty rest and a count of 0.
  return zaehle(s.substr(std::min(ab, s.size())), teil);
}

TEST(Cs3Melder, TheProgramsFeedbackStreamFollowsTheStationsContactsAndItsPlan) {
  TempKonfig temp("sirdal-cs3-melder");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(96);
  Programm station(konfig, {"--listen", host + ":15731", "--log", "1"}, {}, FAKE_CS3_STATION,
                   "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("cs3 " + host + ":15731\n"); }, 10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "Cs3").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host)));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"DRAVO_DISPATCHER=1"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  Strom melder = Strom::oeffnen(port, "/api/feedback/stream?id=c");
  // Frames with fewer than three modules are passed over, as the station's modules need not all be
  // known in the first one. The exact count is asserted afterwards, so a fourth module fails too.
  std::optional<json::Value> erst = melder.naechstes(
      "feedback",
      [](const json::Value& v) {
        const json::Value& m = feld(feld(v, "feedback"), "modules");
        return m.isArray() && m.asArray().size() >= 3;
      },
      20s);
  ASSERT_TRUE(erst) << melder.gelesen << lies(log);
  // This refers into `erst`, which therefore has to stay unchanged while the modules are checked.
  const json::Value::Array& module = feld(feld(*erst, "feedback"), "modules").asArray();
  ASSERT_EQ(module.size(), 3u) << melder.gelesen;
  EXPECT_EQ(feld(module[0], "name").asString(), "Modul 1 · Kontakte 1–16");
  EXPECT_EQ(feld(module[1], "name").asString(), "Link S88 Gerät 1 · direkt (Kontakte 1–16)");
  EXPECT_EQ(feld(module[2], "name").asString(),
            "Link S88 Gerät 1 · Bus 1 Modul 1 (Kontakte 1001–1016)");
  // Three modules of 16 contacts each make 48 channels.
  EXPECT_EQ(feld(feld(*erst, "feedback"), "channels").asArray().size(), 48u);
  EXPECT_FALSE(kanalBelegt(*erst, 1101, 5));

  // Contact 1005 is the fifth of the range 1001 to 1016 on bus 1 module 1, which the stream
  // reports as module 1101, channel 5. It was checked as not occupied just before, so the next
  // match has to come from this input.
  ASSERT_TRUE(station.eingeben("kontakt 1 1005 1"));
  EXPECT_TRUE(melder.naechstes(
      "feedback", [](const json::Value& v) { return kanalBelegt(v, 1101, 5); }, 10s))
      << melder.gelesen;

  // A sensor the station does not have: the stream is built anew and says why.
  a = abrufen(basis + "/api/trackplan");
  ASSERT_TRUE(a);
  json::Value alt;
  ASSERT_TRUE(json::unmarshal(a->koerper, alt)) << a->koerper;
  // The PUT below names this revision as the one its change is based on. It is read from the
  // program rather than assumed to be the 1 written into the project.
  const int64_t rev = static_cast<int64_t>(feld(alt, "revision").asNumber());
  a = lokalAbrufen({.methode = "PUT",
                    .url = basis + "/api/trackplan",
                    .kopf = {{"Content-Type", "application/json"}},
                    .koerper = R"({"baseRevision":)" + std::to_string(rev) +
                               R"(,"trackPlan":{"model":)" + plan(true) + "}}",
                    .zeit = 5s});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_TRUE(bis(
      [&] {
        return lies(log).find(": Hinweis — an der CS3 gibt es kein Melder-Modul 3 — ") !=
               std::string::npos;
      },
      20s))
      << lies(log);
  EXPECT_THAT(lies(log), HasSubstr("Melder-Strom "));

  // Measurements while a browser wants them: three requests every 2 s, Pings once it left.
  const std::string messung = "rx 00 00 BF 48 06 00 42 00 01 0B 0";
  const std::string ping = "rx 00 30 BF 48 00 ";
  {
    Strom bedarf = Strom::oeffnen(port, "/api/zentralen/bedarf");
    ASSERT_TRUE(bedarf.c);
    ASSERT_TRUE(bis([&] { return zaehle(station.ausgabe(), messung + "4") >= 1; }, 60s))
        << station.ausgabe();
    // Counting starts after the first request for 4 has been seen, so the time until the requests
    // begin does not enter the counts.
    const size_t ab = station.ausgabe().size();
    ASSERT_TRUE(bis([&] { return zaehleAb(station.ausgabe(), ab, messung + "4") >= 3; }, 30s));
    const std::string s = station.ausgabe();
    // The loop waits only for the third 4. The requests for 1 and 3 must have come as often by
    // then.
    for (const char* k : {"1", "3", "4"}) EXPECT_GE(zaehleAb(s, ab, messung + k), 3u) << k;
    // The upper bound catches requests sent much faster than every 2 s, and still leaves room for
    // rounds that begin while the output is polled.
    EXPECT_LE(zaehleAb(s, ab, messung + "1"), 5u);
    (void)bedarf.c->close();
  }
  ASSERT_TRUE(bis(
      [&] {
        const std::string s = station.ausgabe();
        // Each poll looks for the last measurement anew. A request that was still under way when
        // the browser left only moves the starting point, and two Pings have to follow it with no
        // measurement between or after them.
        const size_t letzte = s.rfind(messung);
        return letzte != std::string::npos && zaehleAb(s, letzte, ping) >= 2;
      },
      20s))
      << station.ausgabe();

  (void)melder.c->close();
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
