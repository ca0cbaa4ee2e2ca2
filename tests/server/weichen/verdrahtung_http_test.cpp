// The turnout part joined to its neighbours by the program's own wiring, over real HTTP on
// 127.0.0.1 with two fake Z21 stations on loopback: the safety cut's track power and a sequence
// running at that moment, the accessory state after a project switch, and a table switch's
// answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The length is given because the bytes contain zeros; without it the string would end before the
// first of them.
const std::string kFahrstromAus = std::string("\x07\x00\x40\x00\x21\x80\xA1", 7);

// W5 on station B: position 1 is two commands, the second after W5's switching time.
constexpr std::string_view kKarte = R"({"planRev":1,"blocks":[
 {"id":"B1","cmLen":100,"melders":[],"ends":[[],[{"block":"B2","toEnd":0,"connCm":10,
  "via":[{"id":"W5","itf":"b","addr":12,"pos":1,"name":"W5","umlaufS":%d}]}]]},
 {"id":"B2","cmLen":100,"melders":[],"ends":[[],[]]}],"signals":[],
 "weichen":[{"id":"W5","lagen":[[{"a":12,"w":1}],[{"a":12,"w":0},{"a":13,"w":1}]],"warten":true}]})";

// The state "x" is no real one, so an answer with a proper state must have been derived from
// rawValue 1.
constexpr std::string_view kW5Diverging =
    R"({"interfaceId":"b","address":12,"turnoutId":"W5","name":"W5","rawValue":1,"state":"x"})";

class VerdrahtungHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stations come first, because the project loaded below needs their addresses. Port 0 lets
    // the system choose a free one for each.
    for (auto* f : {&a_, &b_}) {
      auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
      ASSERT_TRUE(z) << z.error().message();
      *f = std::move(*z);
    }
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    // Log lines arrive from the server's threads while the test searches them, so both sides take
    // logMu_.
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu_);
      log_.emplace_back(z);
    };
    // A 1 s liveness period lets the cut land within seconds, far from the sequence's 30 s.
    u.lebenTakt = 1s;
    u.laden = [a = a_->host(), b = b_->host()](std::string_view,
                                               base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface ia = project::testing::itf("a", "Stellpult");
      ia.DeviceID = 122;
      ia.Host = a;
      ia.Enabled = true;
      ia.Capabilities = {"drive", "switch"};
      // Only A is set to cut the others when it fails; the test silences A and expects B to lose
      // its power.
      ia.CutBoostersOnFault = true;
      project::Interface ib = project::testing::itf("b", "Zweite");
      ib.DeviceID = 122;
      ib.Host = b;
      ib.Enabled = true;
      ib.Capabilities = {"drive", "switch"};
      f.Interfaces = {ia, ib};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
    // Without both stations online a test would fail later for reasons hard to see, so the setup
    // insists on two.
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
    ASSERT_THAT(online.body, HasSubstr("\"online\":2")) << online.body;
  }
  void TearDown() override {
    http_.beenden();
    server_.reset();
  }

  // Puts the switching time of W5 in seconds into the card text and hands the card straight to the
  // turnout part, without a track plan in the project.
  void karte(int umlaufS) {
    gleisgeometrie::FahrKarte k;
    const std::string text = base::sprintf(std::string(kKarte), static_cast<int64_t>(umlaufS));
    ASSERT_TRUE(json::unmarshal(text, k)) << text;
    server_->weichen().weichenKarteUebernehmen(k);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http_.adresse(), adminAnfrage(methode, pfad, body, true, "token")));
  }
  // Only sends the request; the caller reads from the connection, which stays open for further
  // events. A failed dial is returned without writing.
  base::Result<net::ConnPtr> strom(std::string_view pfad) {
    base::Result<net::ConnPtr> c = net::dial(http_.adresse(), 5s);
    if (c)
      (void)(*c)->write("GET " + std::string(pfad) +
                        " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n");
    return c;
  }
  int zeilen(std::string_view text) {
    std::lock_guard l(logMu_);
    int n = 0;
    for (const std::string& z : log_) n += z.find(text) != std::string::npos;
    return n;
  }
  std::string protokoll() {
    std::lock_guard l(logMu_);
    std::string alles;
    for (const std::string& z : log_) alles += z + "\n";
    return alles;
  }
  // Waits up to 5 s (100 times 50 ms) for the line. True means exactly one such line, so a message
  // logged twice fails as well.
  bool bisZeile(const std::string& text) {
    for (int i = 0; i < 100 && zeilen(text) == 0; ++i) std::this_thread::sleep_for(50ms);
    return zeilen(text) == 1;
  }
  // The accessory commands (0x53) station B received, as "address output active".
  std::vector<std::string> weichenbefehleB() {
    std::vector<std::string> aus;
    for (const std::string& d : b_->empfangen())
      if (d.size() >= 8 && static_cast<uint8_t>(d[4]) == 0x53) {
        // The address travels high byte first and counts from zero: bytes 0 and 11 are address 12.
        // In the next byte, bit 0 is the output and bit 3 says whether it is switched on.
        const int adresse = (static_cast<uint8_t>(d[5]) << 8 | static_cast<uint8_t>(d[6])) + 1;
        const auto bits = static_cast<uint8_t>(d[7]);
        aus.push_back(base::sprintf("%d %d %t", static_cast<int64_t>(adresse),
                                    static_cast<int64_t>(bits & 1), (bits & 8) != 0));
      }
    return aus;
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> a_, b_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(VerdrahtungHttp, TheSafetyCutLeavesTrackPowerOffAndASequenceHalfSet) {
  // The cut (two failed probes 1 s apart, each up to 2 s) falls between W5's commands.
  karte(30);
  // Records a known position first, so that its absence at the end shows it was deleted and not
  // simply never there.
  server_->weichen().recordTurnoutPos("W5", 0);
  a_->stop();
  std::future<Antwort> stellen = std::async(
      std::launch::async, [&] { return senden("POST", "/api/turnout/switch", kW5Diverging); });
  // The limit of 28 s stays below the 30 s between W5's two commands, so a cut seen here came
  // while the sequence was still waiting.
  ASSERT_TRUE(b_->warteAuf(
      [&](const std::vector<fakes::FakeZ21Datagramm>&) {
        return b_->empfangenAnzahl(kFahrstromAus) >= 1;
      },
      28s))
      << protokoll();
  // The cut logs its result once every power-off task has finished.
  EXPECT_TRUE(bisZeile("⛔ Fahrbooster AUS (Sicherheit): Stellpult (" + a_->host() +
                       ") ausgefallen → Ostrel(en) [" + b_->host() + "] abgeschaltet."));
  // The request must still be open: its answer comes only when the second command is due and finds
  // the power off.
  ASSERT_EQ(stellen.wait_for(0s), std::future_status::timeout)
      << "the sequence ended before the cut";
  Antwort live = senden("GET", "/api/live");
  // B is recorded off; A keeps whatever its own reports gave before it fell silent.
  json::Value liveJson;
  ASSERT_TRUE(json::unmarshal(live.body, liveJson)) << live.body;
  const json::Value* accessory = liveJson.find("accessoryLive");
  const json::Value* strom = accessory ? accessory->find("trackPower") : nullptr;
  const json::Value* b = strom ? strom->find("b") : nullptr;
  ASSERT_TRUE(b && b->isBool()) << live.body;
  EXPECT_FALSE(b->asBool()) << live.body;

  // Blocks for the rest of the 30 s. The turnout stands between two positions by then, so the
  // request fails, the log says so and the stored position is dropped.
  const Antwort a = stellen.get();
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(a.body, "Gleisstrom aus vor dem zweiten Befehl\n");
  EXPECT_EQ(zeilen("W5 nur halb gestellt (Lage 1): Gleisstrom aus vor dem zweiten Befehl — Lage "
                   "unbekannt."),
            1);
  EXPECT_FALSE(server_->weichen().turnoutPosSnapshot().contains("W5"));
  // The first command's ON went out, the second command never did.
  std::vector<std::string> ein;
  // Commands that switch an output off are left out. Position 1 begins with address 12, output 0;
  // a "13 1 true" would be the second command.
  for (const std::string& b : weichenbefehleB())
    if (b.ends_with("true")) ein.push_back(b);
  EXPECT_THAT(ein, ::testing::ElementsAre("12 0 true"));
}

TEST_F(VerdrahtungHttp, AProjectSwitchSendsTheAccessoryStateAgain) {
  base::Result<net::ConnPtr> st = strom("/api/accessory/stream");
  ASSERT_TRUE(st);
  std::string gelesen;
  ASSERT_TRUE(lesenBis(**st, gelesen, "event: accessory")) << gelesen;
  // Reads the greeting frame to its blank line and discards it, so that the match further down can
  // only come from a frame sent after the project switch.
  ASSERT_TRUE(lesenBis(**st, gelesen, "\n\n")) << gelesen;
  gelesen.clear();
  Antwort neu = senden("POST", "/api/project/new", R"({"name":"Neu","gauge":"H0"})");
  ASSERT_EQ(neu.status, 200) << neu.body;
  EXPECT_TRUE(lesenBis(**st, gelesen, "event: accessory\ndata: {\"accessory\":{\"updated\":"))
      << gelesen;
  (void)(*st)->close();
}

TEST_F(VerdrahtungHttp, ATableSwitchAnswersTheNormalisedState) {
  // With a switching time of 0 the second command need not wait, and the request is answered after
  // both.
  karte(0);
  const Antwort a = senden("POST", "/api/turnout/switch", kW5Diverging);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"({"ok":true,"state":"diverging","value":1,)"));
  EXPECT_EQ(server_->weichen().turnoutPosSnapshot().at("W5"), 1);
}

}  // namespace
}  // namespace talvor::server
