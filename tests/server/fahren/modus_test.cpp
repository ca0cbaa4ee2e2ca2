// Drive modes on the simulated layout over real HTTP: POST /api/train/auto with its answers and
// refusals, the "auto" event on the follower stream, an engine that does not answer in time; the
// mode store in the project folder's "anlage.json" and the modes seeded after a reload; the wait
// setters and the dwell fields.
#include "server/fahren/modus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "project/ordner.h"
#include "server/fahren/zwei_bloecke.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The engine's hook with a look at a train's automatic state.
struct ModusHaken : EngineHaken {
  // The engine's state of a train: mode, on, departed, wait.
  std::string stand(base::SimClock& uhr, const std::string& zug) {
    std::string s = "keiner";
    imEngine(uhr, [&](follower::followerLauf& lauf) {
      auto it = lauf.autoSt.find(zug);
      if (it == lauf.autoSt.end()) return;
      s = it->second.Mode + (it->second.On ? " an" : " aus") +
          (it->second.Departed ? " abgefahren" : "") +
          (it->second.WaitWhy.empty() ? "" : " | " + it->second.WaitWhy);
    });
    return s;
  }
};

class ModusSim : public ServerFixture {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return zweiBloeckeAnlage();
    };
    adresse = http.adresse();
    s = bauen();
    ordnerAnlegen(*s);
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    haken.einbauen(*s);
    bank = std::make_unique<fakes::SimAnlage>(*s);
    zweiBloeckeEngineStarten(*s);
  }
  void TearDown() override {
    haken.loslassen();
    http.beenden();
    bank.reset();
    s->stop();
  }
  // Trains without vehicles join the open project.
  void zuegeDazu(std::initializer_list<const char*> ids) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    for (const char* id : ids) {
      project::Train t;
      t.ID = id;
      t.Name = id;
      s->project.Trains.push_back(std::move(t));
    }
  }
  // The open project becomes the folder `pfad`.
  void ordnerAnlegen(Server& server) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(server.mu);
    ASSERT_TRUE(project::SaveFolder(pfad, server.project));
    server.projectPath = pfad;
  }
  // The request runs while the simulated time goes on, so the engine answers.
  Antwort senden(std::string_view body, std::string_view methode = "POST") {
    return beiLaufenderZeit(uhr, http.adresse(), adminAnfrage(methode, "/api/train/auto", body),
                            800);
  }
  SseStrom stromOeffnen() {
    SseStrom st =
        sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/follower/stream", "", false));
    EXPECT_TRUE(st.naechstes("follower"));
    return st;
  }
  // The next "auto" event, as JSON text.
  static std::string autoEreignis(SseStrom& st) {
    while (std::optional<json::Value> f = st.naechstes("follower")) {
      const json::Value* e = f->find("follower");
      const json::Value* k = e ? e->find("kind") : nullptr;
      if (k && k->isString() && k->asString() == "auto") return json::marshal(*e).value_or("");
    }
    return "";
  }
  // The next "auto" event that carries `teil`; the dispatch pushes its waits in between.
  static std::string autoEreignisMit(SseStrom& st, std::string_view teil) {
    for (int i = 0; i < 20; ++i)
      if (std::string e = autoEreignis(st); e.empty() || e.find(teil) != std::string::npos)
        return e;
    return "";
  }
  bool imLog(std::string_view text) {
    for (int i = 0; i < 50; ++i) {
      for (const std::string& z : s->logRing().zeilen())
        if (z.find(text) != std::string::npos) return true;
      uhr.sleep(100ms);
    }
    return false;
  }
  json::Value anlageJson() {
    std::ifstream f(pfad + "/anlage.json");
    std::stringstream b;
    b << f.rdbuf();
    json::Value v;
    if (!json::unmarshal(b.str(), v)) return json::Value("unlesbar");
    return v;
  }
  // The section "fahrmodus/v1" of the folder's "anlage.json", as JSON text.
  std::string abgelegt() {
    const json::Value v = anlageJson();
    const json::Value* sek = v.find("sections");
    const json::Value* m = sek ? sek->find("fahrmodus/v1") : nullptr;
    return m ? json::marshal(*m).value_or("") : "";
  }
  // Waits (in simulated time, at most 2 s) until the folder holds `erwartet`; what it holds.
  std::string abgelegtWarten(std::string_view erwartet) {
    std::string da = abgelegt();
    for (int i = 0; i < 40 && da != erwartet; ++i) {
      uhr.sleep(50ms);
      da = abgelegt();
    }
    return da;
  }
  // The other sections of "anlage.json".
  std::string andereSektionen() {
    const json::Value v = anlageJson();
    const json::Value* sek = v.find("sections");
    if (sek == nullptr || !sek->isObject()) return "";
    json::Value::Object rest = sek->asObject();
    rest.erase("fahrmodus/v1");
    return json::marshal(json::Value(std::move(rest))).value_or("");
  }

  project::testing::TempOrdner ordner;
  std::string pfad = ordner / "Anlage";
  EchterHttpServer http;
  std::unique_ptr<Server> s;
  ModusHaken haken;
  // The hook of a server started anew in a test.
  ModusHaken nachLaden;
  std::unique_ptr<fakes::SimAnlage> bank;
};

TEST_F(ModusSim, BadRequestsAreRefused) {
  struct Fall {
    std::string methode, body;
    int status;
    std::string text;
  };
  const Fall faelle[] = {
      {"GET", "", 405, "Methode nicht erlaubt\n"},
      {"POST", "", 400, "JSON ungültig: der Inhalt ist leer\n"},
      {"POST", R"({"on":true})", 400, "trainId fehlt\n"},
      {"POST", R"({"trainId":" ","on":true})", 400, "trainId fehlt\n"},
      {"POST", R"({"trainId":"T","on":"ja"})", 400,
       "Feld „on“: erwartet ja/nein (true/false), bekommen: Text „ja“\n"},
      {"POST", R"({"trainId":"T","exitEnd":2})", 400, "exitEnd muss 0 oder 1 sein\n"},
      {"POST", R"({"trainId":"T","exitEnd":-1})", 400, "exitEnd muss 0 oder 1 sein\n"},
      {"POST", R"({"trainId":"X","on":true,"depart":true})", 404,
       "Diesen Zug gibt es im Projekt nicht.\n"},
  };
  for (const Fall& f : faelle) {
    const Antwort a = senden(f.body, f.methode);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, f.text) << f.body;
  }
  EXPECT_EQ(haken.stand(uhr, "T"), "keiner");
  EXPECT_EQ(haken.stand(uhr, "X"), "keiner");
  // A train gone by the time the engine reads its message gets no state either.
  follower::followerInput in;
  in.autoMsg =
      follower::followerAutoMsg{.Train = "X", .On = true, .Reply = base::Chan<bool>::make(1)};
  const std::shared_ptr<std::string> abgelehnt = in.autoMsg->Abgelehnt;
  s->follower().inbox().send(std::move(in));
  EXPECT_EQ(haken.stand(uhr, "X"), "keiner");
  EXPECT_EQ(*abgelehnt, kZugUnbekannt);
  // An exit end of 0 or 1 reaches the departure arrow.
  std::optional<int64_t> ende;
  s->fahrmodi().nachbarn.pfeilAusNachricht =
      [&ende](const follower::followerAutoMsg& m, const follower::autoState*,
              follower::followerLauf&, const follower::BlockBelegung&,
              const follower::MelderBelegung&, base::Time) {
        ende = m.ExitEnd;
        return std::pair<std::shared_ptr<follower::pfeilAbfahrt>, std::string>();
      };
  EXPECT_EQ(senden(R"({"trainId":"T","on":true,"exitEnd":0})").status, 200);
  EXPECT_EQ(ende, 0);
}

TEST_F(ModusSim, ModeChangesAnswerAndTellTheFeed) {
  SseStrom st = stromOeffnen();
  Antwort a = senden(R"({"trainId":"T","on":true,"depart":true})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true,"trainId":"T","mode":"auto","auto":true,"departed":true})"
                    "\n");
  EXPECT_EQ(autoEreignis(st),
            R"({"departed":true,"kind":"auto","mode":"auto","on":true,"train":"T","wait":""})");
  EXPECT_TRUE(imLog("AUTO: T abgefahren — Automatik roamt (Ziele selbst gewählt)."));
  // A dispatch cycle may already have added why it finds no target.
  EXPECT_THAT(haken.stand(uhr, "T"), ::testing::StartsWith("auto an abgefahren"));

  // Interlocking: the engine marks the train departed, the answer does not claim a drive.
  a = senden(R"({"trainId":"T","on":true,"depart":true,"mode":"stellwerk"})");
  EXPECT_EQ(a.body, R"({"ok":true,"trainId":"T","mode":"stellwerk","auto":false,"departed":false})"
                    "\n");
  EXPECT_THAT(autoEreignisMit(st, R"("mode":"stellwerk")"),
              HasSubstr(R"("departed":true,"kind":"auto","mode":"stellwerk")"));
  EXPECT_TRUE(
      imLog("AUTO: T abgefahren — Automatik stellt und sichert, gefahren wird mit dem "
            "Regler."));

  // The older word, armed without departure; then off.
  a = senden(R"({"trainId":"T","on":true,"mode":"strasse"})");
  EXPECT_THAT(a.body, HasSubstr(R"("mode":"stellwerk","auto":false,"departed":false})"));
  EXPECT_TRUE(imLog("AUTO: T armiert (stellwerk) — wartet auf den Abfahr-Pfeil."));
  // Armed while B's station still connects: the dispatch finds no target and says why.
  EXPECT_EQ(haken.stand(uhr, "T"),
            "stellwerk an | kein erreichbares Ziel — vorwärts ist kein freies Bahnhofsgleis zu "
            "haben");
  a = senden(R"({"trainId":"T","on":false})");
  EXPECT_EQ(a.body, R"({"ok":true,"trainId":"T","mode":"manuell","auto":false,"departed":false})"
                    "\n");
  EXPECT_TRUE(imLog("AUTO: T aus der Automatik genommen."));
  EXPECT_THAT(haken.stand(uhr, "T"), ::testing::StartsWith("manuell aus"));
}

TEST_F(ModusSim, ALockedStandingBlockRefusesTheDepartureOnly) {
  s->fahrmodi().nachbarn.fahrSperreStandblockPruefen = [](follower::followerLauf&,
                                                          const std::string& zug) {
    return zug == "T" ? std::string("Block A ist gesperrt") : std::string();
  };
  Antwort a = senden(R"({"trainId":"T","on":true,"depart":true})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, R"({"ok":false,"gesperrt":true,"message":"Block A ist gesperrt",)"
                    R"("reason":"Block A ist gesperrt"})"
                    "\n");
  EXPECT_TRUE(imLog("AUTO: T — Abfahrt abgelehnt: Block A ist gesperrt"));
  EXPECT_EQ(haken.stand(uhr, "T"), "keiner");
  // Arming asks no lock.
  a = senden(R"({"trainId":"T","on":true})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(haken.stand(uhr, "T"),
            "auto an | kann nicht abfahren — B: seine Rückmelde-Zentrale verbindet sich gerade");
}

TEST_F(ModusSim, TrainRecordsFromRequestsAreBounded) {
  zuegeDazu({"X1"});
  s->fahrmodi().autoZuegeHoechstens = 1;
  EXPECT_EQ(senden(R"({"trainId":"T","on":true})").status, 200);
  const Antwort a = senden(R"({"trainId":"X1","on":true})");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("schon 1 Züge mit Automatik-Zustand — kein weiterer"));
  EXPECT_EQ(haken.stand(uhr, "X1"), "keiner");
  // The known train still switches.
  EXPECT_EQ(senden(R"({"trainId":"T","on":false})").status, 200);
  EXPECT_EQ(haken.stand(uhr, "T"), "manuell aus");
}

TEST_F(ModusSim, AnEngineThatDoesNotAnswerLeavesTheDeparturePending) {
  haken.halten.store(true);
  uhr.sleep(200ms);
  const Antwort a = senden(R"({"trainId":"T","on":true,"depart":true})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true,"trainId":"T","mode":"auto","auto":true,"departed":false,)"
                    R"("pending":true})"
                    "\n");
  // The message was posted: the engine takes it once it runs again.
  haken.loslassen();
  EXPECT_TRUE(imLog("AUTO: T abgefahren — Automatik roamt"));
}

TEST_F(ModusSim, TheModeReachesTheFolderAndIsSeededAfterAReload) {
  const std::string vorher = andereSektionen();
  ASSERT_THAT(vorher, HasSubstr("followerTopo/v1"));
  ASSERT_EQ(senden(R"({"trainId":"T","on":true})").status, 200);
  EXPECT_EQ(abgelegtWarten(R"({"T":"auto"})"), R"({"T":"auto"})");
  // The other sections stay as they were.
  EXPECT_EQ(andereSektionen(), vorher);

  // Another server opens the folder: T carries its mode, not armed.
  http.beenden();
  haken.loslassen();
  bank.reset();
  s->stop();
  laden = [](std::string_view, base::Time) -> base::Result<project::File> {
    return base::fail("kein Projekt");
  };
  s = bauen();
  nachLaden.einbauen(*s);
  s->follower().startFollowerEngine();
  base::Result<project::File> geladen = project::Load(pfad);
  ASSERT_TRUE(geladen);
  s->projektLauf().projektAktivieren(std::move(*geladen), pfad, "Projekt öffnen");
  EXPECT_EQ(nachLaden.stand(uhr, "T"), "auto aus");
}

TEST_F(ModusSim, TwoQuickChangesStoreTheLater) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Fahrmodi& f = s->fahrmodi();
  {
    // The writer takes the first note and waits for the central lock; the second note comes
    // while it runs.
    base::MutexLock lock(s->mu);
    f.fahrModusMerken("T", "stellwerk");
    bool genommen = false;
    for (int i = 0; i < 500 && !genommen; ++i) {
      {
        base::MutexLock m(f.fahrModus.mu);
        genommen = f.fahrModus.offen.empty();
      }
      if (!genommen) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(genommen);
    f.fahrModusMerken("T", "auto");
    f.fahrModusMerken("", "auto");
    f.fahrModusMerken("U", "");
  }
  f.warten();
  {
    base::ReadOnlyLock lock(s->mu);
    json::Value sektion;
    const base::Result<bool> da = s->project.ReadSection(kFahrModusSektion, sektion);
    ASSERT_TRUE(da && *da);
    EXPECT_EQ(json::marshal(sektion).value_or(""), R"({"T":"auto"})");
  }
  EXPECT_EQ(abgelegtWarten(R"({"T":"auto"})"), R"({"T":"auto"})");
}

TEST_F(ModusSim, StoredWordsAreNormalised) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zuegeDazu({"A", "B", "C", "D", "E", "F"});
  {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(s->project.PutSection(kFahrModusSektion, json::Value::Object{{"A", "auto"},
                                                                             {"B", "stellwerk"},
                                                                             {"C", "strasse"},
                                                                             {"D", "Auto"},
                                                                             {"E", "irgendwas"},
                                                                             {"F", 5},
                                                                             {"weg", "auto"}}));
  }
  std::string modi;
  for (const auto& [zug, st] : s->fahrmodi().fahrModusSaat()) {
    modi += zug + "=" + st.Mode + " ";
    EXPECT_FALSE(st.On || st.Departed);
  }
  EXPECT_EQ(modi, "A=auto B=stellwerk C=stellwerk D=manuell E=manuell F=manuell ");

  // Seeded into the engine only where it has no state yet.
  ASSERT_EQ(senden(R"({"trainId":"A","on":true,"mode":"stellwerk"})").status, 200);
  s->fahrmodi().fahrModusSaatPosten("Test");
  EXPECT_EQ(haken.stand(uhr, "A"), "stellwerk an");
  EXPECT_EQ(haken.stand(uhr, "C"), "stellwerk aus");
  // The entry of a train the project does not have is neither seeded nor kept.
  EXPECT_EQ(haken.stand(uhr, "weg"), "keiner");
  base::ReadOnlyLock lock(s->mu);
  json::Value sektion;
  ASSERT_TRUE(s->project.ReadSection(kFahrModusSektion, sektion));
  EXPECT_EQ(sektion.find("weg"), nullptr);
  EXPECT_NE(sektion.find("A"), nullptr);
}

TEST_F(ModusSim, ASaveThatRemovesATrainDropsItsAutomaticState) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zuegeDazu({"U"});
  ASSERT_EQ(senden(R"({"trainId":"T","on":true})").status, 200);
  ASSERT_EQ(senden(R"({"trainId":"U","on":true,"mode":"stellwerk"})").status, 200);
  ASSERT_EQ(abgelegtWarten(R"({"T":"auto","U":"stellwerk"})"), R"({"T":"auto","U":"stellwerk"})");

  // The browser saves the project without U.
  project::File ohneU;
  {
    base::ReadOnlyLock lock(s->mu);
    ohneU = s->project;
  }
  std::erase_if(ohneU.Trains, [](const project::Train& t) { return t.ID == "U"; });
  base::Result<std::string> body = json::marshal(ohneU);
  ASSERT_TRUE(body);
  const Antwort a =
      beiLaufenderZeit(uhr, http.adresse(), adminAnfrage("POST", "/api/project/save", *body), 800);
  ASSERT_EQ(a.status, 200) << a.body;

  EXPECT_EQ(haken.stand(uhr, "U"), "keiner");
  EXPECT_EQ(haken.stand(uhr, "T"),
            "auto an | kann nicht abfahren — B: seine Rückmelde-Zentrale verbindet sich gerade");
  EXPECT_EQ(abgelegt(), R"({"T":"auto"})");
  const Antwort st = beiLaufenderZeit(uhr, http.adresse(), adminAnfrage("GET", "/api/state"), 800);
  ASSERT_EQ(st.status, 200);
  EXPECT_THAT(st.body, HasSubstr(R"("fahrmodus/v1":{"T":"auto"})"));
  // Its id is no train any more.
  EXPECT_EQ(senden(R"({"trainId":"U","on":true})").status, 404);
}

TEST_F(ModusSim, TheSameWaitTwicePushesOnceAndKeepsItsStart) {
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  // The "auto" frames received so far (the hub also greets and pushes other kinds).
  auto autoFrames = [&abo] {
    std::vector<std::string> l;
    while (std::optional<followerFrame> f = abo.tryRecv())
      if (*f && f->get()->find(R"("kind":"auto")") != std::string::npos) l.push_back(**f);
    return l;
  };
  Fahrmodi& f = s->fahrmodi();
  follower::autoState st;
  st.Mode = "auto";
  st.On = true;
  const base::Time t0 = uhr.now();
  f.setAutoWait("T", &st, "wartet auf B", t0);
  f.setAutoWait("T", &st, "wartet auf B", t0.add(5s));
  f.setAutoWait("T", nullptr, "nichts", t0);
  EXPECT_EQ(st.WaitSince, t0);
  EXPECT_EQ(st.UrsacheFuer, "wartet auf B");
  EXPECT_THAT(autoFrames(),
              ::testing::ElementsAre(
                  R"({"follower":{"departed":false,"kind":"auto","mode":"auto","on":true,)"
                  R"("train":"T","wait":"wartet auf B","waitArt":"zwangshalt",)"
                  R"("waitSatz":{"text":"wartet auf B"},"waitStufe":"rot"}})"));
  // Cleared: one more event.
  f.setAutoWait("T", &st, "", t0.add(6s));
  EXPECT_EQ(autoFrames().size(), 1u);
  EXPECT_EQ(st.WaitWhy, "");
  s->follower().hub().unsubscribe(abo);
}

TEST(Dwell, FieldsOnlyWhileTheDwellRuns) {
  const base::Time jetzt = base::SimClock::kDefaultStart;
  follower::autoState st;
  st.On = st.Departed = true;
  st.DwellTotalS = 30;
  st.DwellBhf = "Hafen";
  st.NextAt = jetzt.add(std::chrono::microseconds(12'345'900));
  dwellStand d = dwellFields(&st, jetzt);
  EXPECT_EQ(d.restMs, 12345);
  EXPECT_EQ(d.bahnhof, "Hafen");
  EXPECT_EQ(d.totalS, 30);
  // Ended, not departed, no dwell, no state: zeros.
  st.NextAt = jetzt;
  EXPECT_EQ(dwellFields(&st, jetzt).totalS, 0);
  st.NextAt = jetzt.add(1s);
  st.Departed = false;
  EXPECT_EQ(dwellFields(&st, jetzt).restMs, 0);
  st.Departed = true;
  st.DwellTotalS = 0;
  EXPECT_EQ(dwellFields(&st, jetzt).bahnhof, "");
  EXPECT_EQ(dwellFields(nullptr, jetzt).restMs, 0);
}

}  // namespace
}  // namespace talvor::server
