// A consist as the server shows and checks it: the consist endpoint over real HTTP, the
// departure check the drive-order start asks, the findings' note at the first automatic
// departure, and the report of a halt that escalated; with in-process fake drivers for two
// stations and the dry-run simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "fahrstrasse/dispatcher.h"
#include "fakes/fake_driver.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/normalize.h"
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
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

traktionFehler fehlerBei(std::vector<std::pair<std::string, std::optional<base::Error>>> ziele) {
  traktionFehler f;
  for (auto& [itf, err] : ziele) {
    f.itfs.push_back(itf);
    f.ziele.push_back(traktionZiel{.itf = itf});
    if (err) f.errs.push_back(*err);
  }
  return f;
}

TEST_F(TraktionBefund, EscalationReportNamesStationsAndTheFirstFailure) {
  const base::Error zeit("zu spät", base::kDeadlineExceeded);
  const base::Error nack("vom Gerät abgelehnt (NACK)");
  follower::traktionEskalation e = s->lok().traktionEskalationVon(
      "G", fehlerBei({{"a", zeit}, {"a", nack}, {"b", nack}}), {"a", "b"});
  EXPECT_EQ(e.zentralen, "A, B");
  EXPECT_EQ(e.grund, "keine Antwort");
  // Failed targets only at a station not given: every given one is named.
  e = s->lok().traktionEskalationVon("G", fehlerBei({{"s", zeit}}), {"a", "b"});
  EXPECT_EQ(e.zentralen, "A, B");
  EXPECT_EQ(e.grund, "Befehl kam nicht an");

  struct wort {
    std::optional<base::Error> err;
    std::string text;
  };
  const std::vector<wort> woerter = {
      {base::Error::wrap("Senden: vom Gerät abgelehnt (NACK)", {nack}), "Befehl abgelehnt"},
      {base::Error("Gleisprotokoll an der Zentrale nicht aktiv"), "Gleisprotokoll nicht aktiv"},
      {zeit, "keine Antwort"},
      {base::Error("kaputt"), "Befehl kam nicht an"},
      {std::nullopt, "Befehl kam nicht an"},
  };
  for (const wort& w : woerter)
    EXPECT_EQ(s->lok().traktionEskalationVon("G", fehlerBei({{"a", w.err}}), {"a"}).grund, w.text)
        << w.text;

  const follower::traktionEskalation g{.zug = "G", .zentralen = "A", .grund = "keine Antwort"};
  const std::string anfang =
      "„G“ ließ sich nicht anhalten (keine Antwort) — an A wurden alle Loks auf 0 gesetzt.";
  EXPECT_EQ(traktionEskalationSatz(g, true, true),
            anfang +
                " Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, "
                "dann neu abfahren oder den Fahrweg von Hand freigeben.");
  EXPECT_EQ(traktionEskalationSatz(g, true, false),
            anfang + " Der Zug ist aus der Automatik genommen. Prüfen, dann neu abfahren.");
  EXPECT_EQ(traktionEskalationSatz(g, false, true),
            anfang +
                " Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den Fahrweg von "
                "Hand freigeben.");
  EXPECT_EQ(traktionEskalationSatz(g, false, false), anfang + " Prüfen, dann neu abfahren.");
}

TEST_F(TraktionBefund, DisarmingHandsTheStopToTheEngineAndBooksOnlyWhenItCannot) {
  aendern([](project::File& p) { project::zugMit(p, "G")->Name = " "; });
  const traktionFehler f = fehlerBei({{"a", base::Error("stumm")}});
  driveCmd c;
  c.trainID = "G";
  const uint64_t gen = s->lok().traktionGen("G");
  s->lok().nachbarn.traktionEskaliertEntwaffnen(f, {"a"}, c);
  EXPECT_EQ(s->lok().traktionGen("G"), gen + 1);
  std::optional<follower::followerInput> m = s->follower().inbox().tryRecv();
  ASSERT_TRUE(m && m->traktionStopp && m->traktionStopp->Esk);
  EXPECT_EQ(m->traktionStopp->Train, "G");
  EXPECT_EQ(m->traktionStopp->Esk->zug, "Zug ohne Namen");
  EXPECT_THAT(logbuch(), ::testing::IsEmpty());

  int voll = 0;
  while (voll < 100000 &&
         s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull))
    ++voll;
  s->lok().nachbarn.traktionEskaliertEntwaffnen(f, {"a"}, c);
  EXPECT_THAT(logbuch(),
              ::testing::ElementsAre(
                  "Zug ohne Namen: „Zug ohne Namen“ ließ sich nicht anhalten (Befehl kam "
                  "nicht an) — an A wurden alle Loks auf 0 gesetzt. Prüfen, dann neu "
                  "abfahren. (3)"));
}

TEST_F(TraktionBefund, TheEngineShowsTheReportAsWaitReasonOnce) {
  std::vector<std::string> gesendet;
  s->follower().followerBroadcastAutoMode = [&](const std::string& zug, const std::string& mode,
                                                bool on, bool departed, const std::string& wait) {
    gesendet.push_back(zug + " " + mode + " " + std::to_string(on) + std::to_string(departed) +
                       " " + wait);
  };
  follower::followerLauf lauf;
  lauf.orders["G"] = follower::goOrder{};
  lauf.autoSt["G"] = follower::autoState{.Mode = "auto", .On = true, .Departed = true};
  if (!s->dispatcher) s->dispatcher = fahrstrasse::neuerDispatcher();
  s->dispatcher->held["G"] = std::make_shared<follower::heldRoute>();
  follower::followerInput m;
  m.traktionStopp =
      follower::traktionStoppMsg{.Train = "G",
                                 .Grund = "",
                                 .Esk = follower::traktionEskalation{"G", "A", "keine Antwort"},
                                 .Ohne = ""};
  const std::string satz =
      "„G“ ließ sich nicht anhalten (keine Antwort) — an A wurden alle Loks auf 0 gesetzt. Der Zug "
      "ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den "
      "Fahrweg von Hand freigeben.";
  for (int i = 0; i < 2; ++i)
    s->follower().nachbarn.followerAnswerTraktionStopp(lauf, *m.traktionStopp);
  EXPECT_TRUE(lauf.orders["G"].StopWanted);
  EXPECT_FALSE(lauf.autoSt["G"].Departed);
  EXPECT_EQ(lauf.autoSt["G"].WaitWhy, satz);
  EXPECT_THAT(logbuch(), ::testing::ElementsAre("G: " + satz + " (3)"));
  EXPECT_THAT(gesendet, ::testing::ElementsAre("G auto 10 " + satz));

  // A plain stop of a departed train clears the mark and keeps its reason.
  lauf.autoSt["G"].Departed = true;
  s->follower().nachbarn.followerAnswerTraktionStopp(lauf,
                                                     follower::traktionStoppMsg{.Train = "G"});
  EXPECT_EQ(gesendet.size(), 2u);
  EXPECT_EQ(gesendet.back(), "G auto 10 " + satz);
  s->follower().nachbarn.followerAnswerTraktionStopp(lauf,
                                                     follower::traktionStoppMsg{.Train = "G"});
  EXPECT_EQ(gesendet.size(), 2u);
}

}  // namespace
}  // namespace talvor::server
