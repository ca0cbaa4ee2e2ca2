// The basic-position request over real HTTP on 127.0.0.1 against two fake Z21 stations on
// loopback: one share per station, side by side, each in plan order and paced.
#include <gtest/gtest.h>

#include <thread>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/weichen/stellzeit_helfer.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// W1–W5 on "nord", W6–W10 on "sued" (W10 fixed to its other position), a hand turnout and a
// spring turnout on "nord".
std::string plan(const std::string& settings) {
  std::string insts;
  for (int i = 1; i <= 12; ++i) {
    if (!insts.empty()) insts += ",";
    insts += base::sprintf(R"({"id":%d,"type":"turnout_left","name":"W%d","swInterfaceId":"%s",)"
                           R"("swAddr":%d,"px":%d,"py":0%s})",
                           i, i, i >= 6 && i <= 10 ? "sued" : "nord", i, i * 300,
                           i == 10   ? R"(,"festState":"abzweig")"
                           : i == 11 ? R"(,"handWeiche":true)"
                           : i == 12 ? R"(,"federzunge":true)"
                                     : "");
  }
  return R"({"settings":)" + settings + R"(,"insts":[)" + insts + "]}";
}

class Grundstellung : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* f : {&nord_, &sued_}) {
      auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
      ASSERT_TRUE(z) << z.error().message();
      *f = std::move(*z);
    }
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.laden = [n = nord_->host(), s = sued_->host(), text = plan(einstellungen), lagen = lagen](
                  std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces.clear();
      for (auto [id, name, host] :
           {std::tuple{"nord", "Z21 Nord", n}, std::tuple{"sued", "Z21 Süd", s}}) {
        project::Interface z = project::testing::itf(id);
        z.Name = name;
        z.DeviceID = 122;
        z.Host = host;
        z.Capabilities = {"drive", "switch"};
        z.Enabled = true;
        f.Interfaces.push_back(z);
      }
      json::Value model;
      (void)json::unmarshal(text, model);
      f.TrackPlan.Model = model;
      f.TurnoutPos = lagen;
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
    ASSERT_NE(online.body.find("\"online\":2"), std::string::npos) << online.body;
  }
  void TearDown() override {
    http_.beenden();
    server_.reset();
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  // The addresses of the switch-ons a station received, with their times.
  static std::vector<std::pair<int, base::Time>> einschaltungen(const fakes::FakeZ21& f) {
    std::vector<std::pair<int, base::Time>> aus;
    for (const fakes::FakeZ21Datagramm& d : f.aufzeichnung()) {
      const std::string& b = d.bytes;
      if (!d.empfangen || b.size() < 8 || static_cast<uint8_t>(b[4]) != 0x53) continue;
      if (!(static_cast<uint8_t>(b[7]) & 0x08)) continue;
      aus.emplace_back((static_cast<uint8_t>(b[5]) << 8 | static_cast<uint8_t>(b[6])) + 1, d.zeit);
    }
    return aus;
  }

  size_t zeilen(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : server_->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }

  // The connect step stays out of the way unless a test wants it.
  std::string einstellungen = R"({"weichenBeimVerbinden":"nicht"})";
  json::Map<std::string, int64_t> lagen;
  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> nord_, sued_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(Grundstellung, EveryTurnoutToItsBasicPositionPerStationSideBySide) {
  Antwort get = senden("GET", "/api/weichen/grundstellung");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "Methode nicht erlaubt\n");
  Antwort block = senden("POST", "/api/weichen/grundstellung", R"({"bereich":"block"})");
  EXPECT_EQ(block.status, 400);
  EXPECT_EQ(
      block.body,
      R"({"code":"bereich_unbekannt","message":"Grundstellung gibt es nur für die ganze Anlage.","ok":false})"
      "\n");

  // The body is read up to 64 KiB like the other requests' (a longer one is 413); one that does
  // not decode is empty.
  Antwort gross = senden("POST", "/api/weichen/grundstellung",
                         R"({"bereich":")" + std::string(70000, 'x') + R"("})");
  EXPECT_EQ(gross.status, 413);
  EXPECT_EQ(gross.body, "Anfrage zu groß (höchstens 64 KiB)\n");

  // Whether each station's track power is known yet: its first report may come any time.
  std::map<std::string, bool> bekanntVorher;
  for (const char* id : {"nord", "sued"})
    bekanntVorher[id] = !server_->weichen().stellGleisstromUrteil(id).second;
  Antwort a = senden("POST", "/api/weichen/grundstellung", "{kaputt");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"weichen\":10,\"handweichen\":2}\n");
  Antwort zweite = senden("POST", "/api/weichen/grundstellung", R"({"bereich":" anlage "})");
  EXPECT_EQ(zweite.status, 409);
  EXPECT_NE(
      zweite.body.find(
          R"("code":"grundstellung_laeuft","message":"Die Grundstellung läuft schon — das Ergebnis steht gleich im Logbuch.")"),
      std::string::npos)
      << zweite.body;

  const std::string zeile = "Stell-Lauf: Grundstellung: 9 gestellt, 1 übersprungen (festgelegt).";
  for (int i = 0; i < 1000 && zeilen(zeile) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(zeilen(zeile), 1u);

  const auto n = einschaltungen(*nord_);
  const auto s = einschaltungen(*sued_);
  std::vector<int> na, sa;
  for (const auto& [adr, t] : n) na.push_back(adr);
  for (const auto& [adr, t] : s) sa.push_back(adr);
  EXPECT_EQ(na, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sa, (std::vector<int>{6, 7, 8, 9}));
  for (const auto* liste : {&n, &s})
    for (size_t i = 1; i < liste->size(); ++i)
      // 250 ms apart when sent; measured at the station, an earlier frame may arrive late.
      EXPECT_GE((*liste)[i].second.sub((*liste)[i - 1].second), 240ms) << i;
  // The shares overlap: Süd began before Nord was done.
  ASSERT_FALSE(n.empty());
  ASSERT_FALSE(s.empty());
  EXPECT_TRUE(s.front().second.before(n.back().second));
  // The fake stations report their track power: known before the run, nobody is warned; still
  // unknown after it, the station is told once; known meanwhile, at most once.
  for (auto [id, name] : {std::pair{"nord", "Z21 Nord"}, std::pair{"sued", "Z21 Süd"}}) {
    const bool bekannt = !server_->weichen().stellGleisstromUrteil(id).second;
    const size_t n = zeilen(base::sprintf(
        "Stell-Lauf an %s: Gleisstrom unbekannt — falls die Zentrale auf STOP steht, kommen die "
        "Befehle womöglich nicht an",
        name));
    if (bekanntVorher[id])
      EXPECT_EQ(n, 0u) << name;
    else if (!bekannt)
      EXPECT_EQ(n, 1u) << name;
    else
      EXPECT_LE(n, 1u) << name;
  }
  {
    base::MutexLock lock(server_->mu);
    ASSERT_FALSE(server_->project.Logbuch.empty());
    const json::Value& e = server_->project.Logbuch.back();
    EXPECT_EQ(e.find("kind")->asString(), "stell");
    EXPECT_EQ(e.find("name")->asString(), "Weichen");
    EXPECT_EQ(e.find("msg")->asString(), "Grundstellung: 9 gestellt, 1 übersprungen (festgelegt).");
    EXPECT_EQ(e.find("sev")->asNumber(), 1);
    const std::string roh = json::marshal(e).value();
    EXPECT_NE(roh.find("W10: auf eine andere Lage festgelegt"), std::string::npos) << roh;
  }

  ASSERT_EQ(senden("POST", "/api/hardware/offline", "{}").status, 200);
  Antwort offline = senden("POST", "/api/weichen/grundstellung");
  EXPECT_EQ(offline.status, 503);
  EXPECT_EQ(offline.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
}

class BeimVerbinden : public Grundstellung {
 protected:
  void SetUp() override {
    einstellungen = "{}";
    lagen["1"] = 1;
    lagen["2"] = 1;
    lagen["3"] = 0;
    lagen["5"] = 7;  // not one of its positions
    Grundstellung::SetUp();
  }
};

TEST_F(BeimVerbinden, AStationThatComesOnlineGetsItsTurnoutsBack) {
  const std::string zeile =
      "Stell-Lauf an Z21 Nord: Weichen beim Verbinden (letzte Lage): 5 gestellt, 0 übersprungen; "
      "0 Signale wie im Gleisbild.";
  for (int i = 0; i < 1000 && zeilen(zeile) == 0; ++i) std::this_thread::sleep_for(20ms);
  if (zeilen(zeile) != 1u)
    for (const std::string& z : server_->logRing().zeilen())
      if (z.find("Stell") != std::string::npos || z.find("Weiche") != std::string::npos)
        ADD_FAILURE() << z;
  ASSERT_EQ(zeilen(zeile), 1u);
  std::vector<int> na;
  for (const auto& [adr, t] : einschaltungen(*nord_)) na.push_back(adr);
  EXPECT_EQ(na, (std::vector<int>{1, 2, 3, 4, 5}));
  {
    base::MutexLock lock(server_->mu);
    bool gefunden = false;
    for (const json::Value& e : server_->project.Logbuch) {
      // The device watch adds a "verbunden." entry when it saw the station offline before.
      if (e.find("name")->asString() != "Z21 Nord" ||
          !e.find("msg")->asString().starts_with("Weichen beim Verbinden"))
        continue;
      gefunden = true;
      EXPECT_EQ(e.find("kind")->asString(), "geraet");
      EXPECT_EQ(e.find("msg")->asString(),
                "Weichen beim Verbinden (letzte Lage): 5 gestellt, 0 übersprungen; 0 Signale wie "
                "im Gleisbild.");
      const std::string roh = json::marshal(e).value();
      EXPECT_NE(roh.find("W4: Lage war unbekannt — in Grundstellung gestellt"), std::string::npos);
      EXPECT_NE(roh.find("W5: Lage war unbekannt — in Grundstellung gestellt"), std::string::npos);
      EXPECT_EQ(roh.find("W1: Lage war unbekannt"), std::string::npos);
    }
    EXPECT_TRUE(gefunden);
  }
  // Connected again within 10 s of that clean run: nothing is set.
  ASSERT_EQ(senden("POST", "/api/hardware/offline", "{}").status, 200);
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(einschaltungen(*nord_).size(), 5u);
  EXPECT_EQ(zeilen(zeile), 1u);
}

}  // namespace
}  // namespace talvor::server
