// A consist as the server shows and checks it: the consist endpoint over real HTTP, the
// departure check the drive-order start asks, and the findings' note at the first automatic
// departure; with in-process fake drivers for two stations and the dry-run simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
constexpr int64_t kFake = 500;
constexpr int64_t kSim = 501;

project::Interface station(std::string id, std::string name, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  if (i.ID == "a") i.StandardFor = {"drive"};
  i.Enabled = true;
  return i;
}

// A curve rising linearly to `vmax` km/h at step 28 (none for 0).
project::Loco lok(std::string id, int64_t adresse, double vmax, std::string itf = "a") {
  project::Loco l;
  l.ID = id;
  l.Name = std::move(id);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  l.Interface = std::move(itf);
  for (int i = 1; vmax > 0 && i <= 28; ++i)
    l.SpeedCurve.Forward.push_back(static_cast<int64_t>(vmax * 10 * i / 28));
  return l;
}

project::Train zug(std::string id, std::vector<std::string> loks, bool platziert = false) {
  project::Train t;
  t.ID = id;
  t.Name = std::move(id);
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{std::move(l), false});
  if (platziert) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  return t;
}

class TraktionBefund : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {station("a", "A", kFake), station("b", "B", kFake),
                      station("s", "Sim", kSim)};
      f.Locos = {lok("L3", 3, 120),    lok("L4", 4, 55), lok("L4B", 4, 55, "b"),
                 lok("NB", 0, 0, "b"), lok("N0", 0, 0),  lok("S0", 0, 0, "s"),
                 lok("L5", 5, 0)};
      f.Trains = {zug("G", {"L3", "L4"}), zug("GB", {"L3", "L4B"}), zug("GN", {"L3", "NB"}),
                  zug("Z", {"N0"}),       zug("ZS", {"S0"}),        zug("E", {"L4"}),
                  zug("K", {"L3"})};
      project::Normalize(f, "1.0.2");
      return f;
    };
    adresse = http.adresse();
    s = bauen();
    std::thread([&] { http.starten(s->Routes()); }).join();
    treiber->biete<drv::LocoController>();
    sim->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(sim));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"a", "b", "s"}) s->treiber().interfaceStatuses[id].Online = true;
  }
  void TearDown() override {
    http.beenden();
    s->stop();
  }
  void aendern(const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  std::string abfahrt(const std::string& id) {
    return s->fahrauftraege().nachbarn.traktionAbfahrtLocked(id);
  }
  std::vector<std::string> logbuch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (e.find("kind")->asString() == "fahr")
        aus.push_back(e.find("name")->asString() + ": " + e.find("msg")->asString() + " (" +
                      std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
    return aus;
  }
  Antwort holen(std::string_view methode, std::string_view pfad) {
    return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad)));
  }

  EchterHttpServer http;
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  std::shared_ptr<fakes::FakeDriver> sim =
      std::make_shared<fakes::FakeDriver>("sim", std::set<int64_t>{kSim}, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(TraktionBefund, EndpointShowsModeAndFindings) {
  Antwort a = holen("GET", "/api/train/traktion?id=%20G%20");
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body, ::testing::StartsWith(
                          R"({"ok":true,"trainId":"G","loks":2,"abgleich":"kennlinie",)"
                          R"("abgleichSatz":{"text":"Abgleich über die Kennlinien: jede Lok )"
                          R"(bekommt ihre eigene Fahrstufe für dasselbe Tempo.",)"));
  EXPECT_THAT(a.body,
              ::testing::HasSubstr(R"("befunde":[{"code":"vmax-deckel","stufe":"warnung")"));

  aendern([](project::File& p) { p.Locos[0].SpeedCurve.Forward.clear(); });
  EXPECT_THAT(holen("GET", "/api/train/traktion?id=G").body,
              ::testing::HasSubstr(R"("abgleich":"anteilig")"));
  EXPECT_EQ(holen("GET", "/api/train/traktion?id=K").body,
            R"({"ok":true,"trainId":"K","loks":1,"abgleich":"","befunde":[]})"
            "\n");
  a = holen("GET", "/api/train/traktion?id=nix");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":false,"reason":"zug-unbekannt"})"
                    "\n");
  a = holen("POST", "/api/train/traktion?id=G");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
}

TEST_F(TraktionBefund, DepartureChecks) {
  struct fall {
    std::string zug;
    std::string absage;
  };
  const std::vector<fall> faelle = {
      {"G", ""},
      {"Z",
       "Die Führungslok „N0“ hat keine Adresse — der Zug fährt nicht ab (Adresse 0 erreicht an "
       "der Zentrale alle Loks)."},
      {"ZS", ""},
      {"GB", "Mehrfachtraktion nur an einer Zentrale — „L4B“ hängt an B, „L3“ an A."},
      {"GN", ""},
      {"unbekannt", ""},
  };
  for (const fall& f : faelle) EXPECT_EQ(abfahrt(f.zug), f.absage) << f.zug;

  // A locomotive of a placed consist in a one-locomotive train; two placed one-locomotive
  // trains on one address are no consist matter.
  aendern([](project::File& p) {
    p.Trains.push_back(zug("H", {"L5", "L3"}, true));
    p.Trains.push_back(zug("E2", {"L4B"}, true));
    project::zugMit(p, "E")->Placement = project::TrainPlacement{.BlockID = "b2"};
    project::zugMit(p, "E")->Locos.front().ID = "L4B";
  });
  EXPECT_EQ(abfahrt("K"),
            "Dieselbe Lok in zwei Zügen: „L3“ steckt auch in „H“ (gleiche Adresse an derselben "
            "Zentrale) — der Zug fährt nicht ab.");
  EXPECT_EQ(abfahrt("E"), "");

  aendern([](project::File& p) { p.Trains.pop_back(), p.Trains.pop_back(); });
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["a"].Online = false;
  }
  EXPECT_EQ(abfahrt("G"),
            "Mitläufer „L4“ kann nicht mitfahren, ihre Zentrale ist nicht online — der Zug fährt "
            "nicht ab, sonst zöge die Führungslok sie mit.");
}

TEST_F(TraktionBefund, FindingsReachTheLogbookOncePerDeparture) {
  const auto& abfahrtMit = s->fahrmodi().nachbarn.abfahrtMitTraktion;
  bool abgefahren = abfahrtMit("G", false);
  EXPECT_TRUE(abgefahren);
  EXPECT_TRUE(abfahrtMit("G", abgefahren));
  EXPECT_TRUE(abfahrtMit("K", false));
  EXPECT_THAT(logbuch(), ::testing::ElementsAre(
                             "G: Mehrfachtraktion geprüft: Der Zug fährt höchstens 55 km/h, weil "
                             "„L4“ nicht schneller kann. (2)"));
}

}  // namespace
}  // namespace talvor::server
