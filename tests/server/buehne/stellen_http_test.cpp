// Moving a bridge by hand over real HTTP on 127.0.0.1 to the fake Z21 station on loopback.
#include <gtest/gtest.h>

#include "server/buehne/z21_bank.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Moves a bridge through the HTTP interface and checks what a move leaves behind: the reply, the
// frames at the fake station, the stored position and the log. The base SetUp has the server load
// its project through projekt(), so the plan and start positions exist before the first request.
// Turntable 7 starts at position 2 with the pairs scheme, transfer table 8 has no control, and
// turnout 9 is an id that is no bridge. lage() and steuerung() take server_->mu themselves, so
// tests call them without holding it.
class BuehneHttp : public BuehneZ21 {
 protected:
  void projekt(project::File& f) override {
    EXPECT_TRUE(json::unmarshal(
        R"({"insts":[{"id":7,"type":"turntable","px":0,"py":0,"rot":0,)"
        R"("opts":{"raster":24,"drehzeitS":1},)"
        R"("steuerung":{"itf":"z","decoder":"paare","adresse":5}},)"
        R"({"id":8,"type":"schiebebuehne","px":0,"py":900,"rot":0,"opts":{"positionen":10}},)"
        R"({"id":9,"type":"turnout_left","px":600,"py":0,"rot":0}]})",
        f.TrackPlan.Model));
    f.TurnoutPos["7"] = 2;
    f.TurnoutPos["9"] = 1;
  }
  void SetUp() override {
    BuehneZ21::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function; without this check the
    // next line could use a null server_.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->buehne().drehscheibeNach("7"));
  }
  int64_t lage(const std::string& id) {
    base::MutexLock lock(server_->mu);
    auto it = server_->project.TurnoutPos.find(id);
    // -99 lies outside the accepted 0..99, so a missing entry can't pass for a real position.
    return it != server_->project.TurnoutPos.end() ? it->second : -99;
  }
  void steuerung(std::string_view json) {
    base::MutexLock lock(server_->mu);
    json::Value v;
    ASSERT_TRUE(json::unmarshal(std::string(json), v));
    // Changes the loaded model directly, with no request. The plan holds ids as JSON numbers, so
    // planKennung is needed to compare 7 with "7".
    for (json::Value& inst : server_->project.TrackPlan.Model.asObject()["insts"].asArray())
      if (planKennung(*inst.find("id")) == "7") inst.asObject()["steuerung"] = v;
  }
  // The accessory frames the station received, with their time.
  std::vector<fakes::FakeZ21Datagramm> zubehoer() {
    std::vector<fakes::FakeZ21Datagramm> aus;
    for (const fakes::FakeZ21Datagramm& d : fake_->aufzeichnung())
      if (d.empfangen && d.bytes.size() > 4 && static_cast<uint8_t>(d.bytes[4]) == 0x53)
        aus.push_back(d);
    return aus;
  }
};

TEST_F(BuehneHttp, ByHandThroughThePairsTemplate) {
  Antwort a = stellen(R"({"id":"7","lage":0})");
  ASSERT_EQ(a.status, 200) << a.body;
  // From the stored 2 to 0 is two steps at 1 s each, hence dauerS 2.
  EXPECT_EQ(a.body, "{\"ok\":true,\"lage\":0,\"gesteuert\":true,\"dauerS\":2}\n");
  // Address 5 travels as 4, counted from 0. 0x89 is 0x80 plus the on bit 0x08 and output 1, and
  // the last byte is the XOR 0x53 ^ 0x00 ^ 0x04 ^ 0x89 = 0xDE.
  const std::string ein = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x04, 0x89, 0xDE});
  const std::string aus = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x04, 0x81, 0xD6});
  // The off frame ends the pulse, so once it has arrived the on frame is in the recording too.
  ASSERT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(aus) >= 1; }));
  std::vector<fakes::FakeZ21Datagramm> z = zubehoer();
  ASSERT_GE(z.size(), 2u);
  EXPECT_EQ(z[0].bytes, ein);
  EXPECT_EQ(z[1].bytes, aus);
  // The 250 ms pulse, measured where the station received it: the ON frame may arrive late.
  EXPECT_GE(z[1].zeit.sub(z[0].zeit), 240ms);
  EXPECT_EQ(logMit("Drehscheibe: dreht, Bühnenhaus an Abgang 1 (von Hand · Position 1: DCC 5 rot, "
                   "etwa 2 s)."),
            1u);
  EXPECT_EQ(lage("7"), 0);
  const size_t gesendet = zubehoer().size();

  // Each refusal sends nothing and keeps the stored position.
  struct Fall {
    const char* was;
    std::string body;
    std::function<void()> vorher;
    int status;
    std::string antwort;
  };
  // The rows build on each other: the dccext control stays until the offline row puts the pairs
  // scheme back, and the last row needs the plant still off. The broken body has 6 characters, so
  // the error is reported at column 7. The delimiter j is needed where the message itself contains
  // a parenthesis followed by a quote.
  const Fall faelle[] = {
      {"lage 100", R"({"id":"7","lage":100})", [] {}, 400, "id + lage (0..99) erforderlich\n"},
      {"lage -1", R"({"id":"7","lage":-1})", [] {}, 400, "id + lage (0..99) erforderlich\n"},
      {"blank id", R"({"id":" ","lage":1})", [] {}, 400, "id + lage (0..99) erforderlich\n"},
      {"broken body", R"({"id":)", [] {}, 400,
       "JSON ungültig in Zeile 1, Spalte 7: der Inhalt endet zu früh, erwartet einen Wert (Zahl, "
       "Text in Anführungszeichen, true, false, null, Liste oder Objekt)\n"},
      {"a turnout's id", R"({"id":"9","lage":0})", [] {}, 409,
       R"({"code":"buehne_nicht_gestellt","message":"9 ist keine Bühne im Gleisplan — nichts gespeichert","ok":false})"
       "\n"},
      {"dccext on a Z21", R"({"id":"7","lage":12})",
       [this] { steuerung(R"({"itf":"z","decoder":"dccext","adresse":5})"); }, 409,
       R"j({"code":"buehne_nicht_gestellt","message":"Drehscheibe: diese Zentrale kann keine DCC-Extended-Befehle senden (nur der Ostrel)","ok":false})j"
       "\n"},
      {"offline", R"({"id":"7","lage":3})",
       [this] {
         // With dccext still set, the refusal could come from the scheme instead of from the plant
         // being off.
         steuerung(R"({"itf":"z","decoder":"paare","adresse":5})");
         ASSERT_EQ(senden("POST", "/api/hardware/offline", "{}").status, 200);
       },
       409,
       R"({"code":"buehne_nicht_gestellt","message":"Drehscheibe: die Anlage ist aus — die Bühne bleibt, wo sie ist","ok":false})"
       "\n"},
      {"offline, same position", R"({"id":"7","lage":0})", [] {}, 409,
       R"({"code":"buehne_nicht_gestellt","message":"Drehscheibe: die Anlage ist aus — die Bühne bleibt, wo sie ist","ok":false})"
       "\n"},
  };
  for (const Fall& f : faelle) {
    f.vorher();
    Antwort r = stellen(f.body);
    EXPECT_EQ(r.status, f.status) << f.was;
    EXPECT_EQ(r.body, f.antwort) << f.was;
    EXPECT_EQ(lage("7"), 0) << f.was;
    // Turnout 9 shares the TurnoutPos map with the bridges, so a refused request for id 9 must not
    // overwrite its 1 with 0.
    EXPECT_EQ(lage("9"), 1) << f.was;
  }
  EXPECT_EQ(zubehoer().size(), gesendet);

  // Online again, the same position: nothing to do, no log line.
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  const size_t zeilen = server_->logRing().zeilen().size();
  a = stellen(R"({"id":"7","lage":0})");
  EXPECT_EQ(a.body, "{\"ok\":true,\"lage\":0,\"gesteuert\":true,\"dauerS\":0}\n");
  EXPECT_EQ(logMit("Drehscheibe: dreht"), 1u);
  EXPECT_GE(server_->logRing().zeilen().size(), zeilen);

  // Positions beyond the raster: a turntable goes round, a transfer table stops at its end.
  a = stellen(R"({"id":"7","lage":30})");
  EXPECT_NE(a.body.find("\"lage\":6"), std::string::npos) << a.body;
  EXPECT_EQ(lage("7"), 6);
  // Position 30 is cut to 9, the last of 10 positions, where the turntable above wrapped to 30 -
  // 24 = 6. Without a control the position is still stored, but gesteuert is false and no time is
  // reported.
  a = stellen(R"({"id":"8","lage":30})");
  EXPECT_EQ(a.body, "{\"ok\":true,\"lage\":9,\"gesteuert\":false,\"dauerS\":0}\n");
  EXPECT_EQ(lage("8"), 9);
}

TEST_F(BuehneHttp, TheCommandListing) {
  Antwort a = senden("GET", "/api/buehne/befehle?id=7");
  ASSERT_EQ(a.status, 200);
  const json::Value v = a.json();
  EXPECT_TRUE(v.find("steuerung")->asBool());
  ASSERT_EQ(v.find("lagen")->asArray().size(), 24u);
  EXPECT_EQ(*json::marshal(v.find("lagen")->asArray()[0]),
            R"({"befehle":["Position 1: DCC 5 rot"],"lage":0})");
  EXPECT_EQ(senden("GET", "/api/buehne/befehle?id=8").body, "{\"id\":\"8\",\"steuerung\":false}\n");
  EXPECT_EQ(senden("POST", "/api/buehne/befehle?id=8").status, 405);
}

TEST_F(BuehneHttp, TheTurnFollowsUnlessANewerMoveCame) {
  steuerung(R"({"itf":"z","decoder":"m7686","adresse":10})");
  {
    base::MutexLock lock(server_->mu);
    // Set directly, so the move starts from 5 without a command having been sent.
    server_->project.TurnoutPos["7"] = 5;
  }
  Antwort a = stellen(R"({"id":"7","lage":14})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Position 14 lies opposite 2. The bridge goes 3 steps from 5 to 2, waits 1 s and turns 12
  // steps: 3 + 1 + 12 = 16 s.
  EXPECT_NE(a.body.find("\"dauerS\":16"), std::string::npos) << a.body;
  EXPECT_TRUE(server_->buehne().buehneBewegtSich("7"));
  // Waits for the off frame of the Turn, the last command of this move, before the recording is
  // copied.
  ASSERT_TRUE(fake_->warteAuf(
      [&](const auto&) { return fake_->empfangenAnzahl(zubehoerRahmen(11, 0, false)) >= 1; }, 30s));
  std::vector<fakes::FakeZ21Datagramm> z = zubehoer();
  // The ON frames alone (the station's OFF comes twice).
  std::erase_if(z, [](const fakes::FakeZ21Datagramm& d) { return (d.bytes[7] & 0x08) == 0; });
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].bytes, zubehoerRahmen(15, 1, true));
  EXPECT_EQ(z[1].bytes, zubehoerRahmen(11, 0, true));
  // The Turn may go out only after the 3 s way to track 3 and the 1 s pause.
  EXPECT_GE(z[1].zeit.sub(z[0].zeit), 4s);
  EXPECT_EQ(logMit("von Hand · Gleis 3: DCC 15 rot"), 1u);
  EXPECT_TRUE(warteBis([&] { return logMit("Drehscheibe: Turn: DCC 11 grün.") == 1; }));
  EXPECT_TRUE(server_->buehne().buehneBewegtSich("7")) << "moving for 17 s";

  // Back to 5 and on to 14 again, then at once to 3: the second Turn is overtaken.
  ASSERT_EQ(stellen(R"({"id":"7","lage":5})").status, 200);
  ASSERT_EQ(stellen(R"({"id":"7","lage":14})").status, 200);
  ASSERT_EQ(stellen(R"({"id":"7","lage":3})").status, 200);
  EXPECT_EQ(lage("7"), 3);
  // The overtaken Turn would be due about 4 s after its move, so 10 s leaves room and still ends
  // the loop if the line never comes.
  const base::Time bis = base::realClock().now().add(10s);
  while (logMit("nicht mehr gesendet") == 0 && base::realClock().now().before(bis))
    base::realClock().sleep(50ms);
  EXPECT_EQ(logMit("Drehscheibe: Turn: DCC 11 grün nicht mehr gesendet — inzwischen kam ein neuer "
                   "Befehl, oder die Anlage wurde getrennt."),
            1u);
  // The one on frame is from the first move; a second would mean that the overtaken Turn was sent
  // after all.
  EXPECT_EQ(fake_->empfangenAnzahl(zubehoerRahmen(11, 0, true)), 1u);
}

}  // namespace
}  // namespace talvor::server
