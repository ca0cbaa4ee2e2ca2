// The step-ladder measuring run through the real server: its endpoint over HTTP on 127.0.0.1
// with the simulated layout, the engine's start, stop and the ends from outside, the take-over
// into the locomotive's speed curve, and the emergency brake's text.
#include "server/messfahrt/messfahrt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "kennlinie/messfahrt.h"
#include "project/kurven.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/kurven/kurven.h"
#include "server/messfahrt/einmessen.h"
#include "server/messfahrt/grenzen.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A straight line A–B–C with open ends at A's end 0 and C's end 1, and one sensor covering the
// full length of each block. The same text builds the project in anlage() and is sent to the
// follower as its topology in starten(), so both sides always see the same track.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":300,"melders":[{"itf":"s","addr":"1.3","lenCm":300}],
  "ends":[[{"block":"B","toEnd":1}],[]]}]})";

// The expected order of the ten rungs: eight rising steps first, then 6 and 2. It is compared as
// text inside the JSON replies, so spacing and order count.
constexpr std::string_view kLeiter = "[4,7,10,14,18,21,25,28,6,2]";

// Four support points whose speed in cm/s equals the step number, for example step 10 at 10 cm/s,
// each with three samples.
project::TrainLearnedCurve gelernteKurve() {
  project::TrainLearnedCurve c;
  for (auto [step, cmS] : {std::pair{"5", 5.0}, {"10", 10.0}, {"20", 20.0}, {"28", 28.0}}) {
    c.CmPerS[step] = cmS;
    c.Samples[step] = 3;
  }
  return c;
}

// T: the solo locomotive L3 on A. W: L4 with a wagon; U: L5, not placed; G: L6 on B with a
// curve from the speed-measuring gate.
project::File anlage() {
  // The generated project brings one locomotive and one train, T. The loop appends W, U and G
  // behind it, which is why the fixed indices further down work: Trains[1] is W, Trains[3] is G
  // and Locos[3] is L6. Inserting a train changes what they point to.
  return fakes::simProjekt(kKarte, [](project::File& f) {
    project::LokKurveSetzen(&f, "L3", gelernteKurve());
    // Each entry is a full copy of the first locomotive and train, with just the identity, address
    // and locomotive list replaced. The copies are taken before T gets its placement, so W and U
    // stay off the layout.
    for (auto [lok, zug, adresse] : {std::tuple{"L4", "W", 4}, {"L5", "U", 5}, {"L6", "G", 6}}) {
      project::Loco l = f.Locos.front();
      l.ID = lok;
      l.Address = adresse;
      f.Locos.push_back(l);
      project::Train t = f.Trains.front();
      t.ID = zug;
      t.Name = zug;
      t.Locos = {project::testing::fz(lok)};
      f.Trains.push_back(t);
    }
    project::TrainPlacement p;
    p.BlockID = "A";
    p.ForwardEnd = 1;
    f.Trains[0].Placement = p;
    p.BlockID = "B";
    f.Trains[3].Placement = p;
    f.Trains[1].Wagons = {project::testing::fz("W1")};
    f.Locos[3].SpeedCurve.Quelle = "tachrin";
    f.Locos[3].SpeedCurve.Forward = {100, 200};
  });
}

// HTTP bodies end in a line break that the expected texts leave out, so it is cut off before
// comparing.
std::string ohneZeilenende(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// The fixture runs a real server behind a real HTTP socket, with the simulated layout attached to
// it. Tests act mostly over HTTP and read the results from the process log, the logbook and the
// project. The server's own threads use the project at the same time, so every direct access to it
// takes s->mu.
class MessfahrtTest : public ServerFixture {
 protected:
  // Sets just the project loader. Each test calls starten() itself, so it can still change
  // settings the server is built with, such as kanal.
  void SetUp() override {
    laden = [](std::string_view, base::Time) { return anlage(); };
  }
  // The order matters: the simulated layout needs the built server, and the follower needs its
  // topology before T is put on block A facing end 1. The topology goes through the inbox without
  // a reply, so the closing sleep gives the server time to work it in before the test acts.
  void starten(bool sim = true) {
    s = bauen();
    std::thread([this] { http.starten(s->Routes()); }).join();
    s->start();
    if (sim) bank = std::make_unique<fakes::SimAnlage>(*s);
    follower::followerInput m;
    ASSERT_TRUE(json::unmarshal(kKarte, m.topo.emplace()));
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    if (sim) {
      s->hardware().nachbarn.reconcileLocoStreams();
      const std::optional<std::string> fehler = bank->aufgleisen("T", "A", 1);
      ASSERT_FALSE(fehler) << *fehler;
    }
    uhr.sleep(300ms);
  }
  // Takes things down in the opposite order of starten(): first no more requests come in, then the
  // simulated layout goes, which was built on *s, and the server stops last. The check on s covers
  // a test that ended before starten() built it.
  void TearDown() override {
    http.beenden();
    bank.reset();
    if (s) s->stop();
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = {}) {
    return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad, body)));
  }
  // Returns just the body. A refused start or stop is told apart by "ok":false and its reason in
  // there, not by the HTTP status, which this helper drops.
  std::string messfahrt(std::string_view train, std::string_view action) {
    return ohneZeilenende(senden("POST", "/api/messfahrt",
                                 base::sprintf(R"({"trainId":"%s","action":"%s"})", train, action))
                              .body);
  }
  // Counts matching lines, not matches within a line. Tests use 1 to show that a message came
  // exactly once and 0 to show that it did not come.
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  std::string logZeile(std::string_view teil) {
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) return z;
    return "";
  }
  // Looks every 100 ms, so the default of 10 seconds means 100 looks, and gives an empty string
  // when time runs out. The search covers the whole log so far: a line from an earlier step of the
  // same test also matches, so the text searched for must be unique to the event awaited.
  std::string warteAufLog(std::string_view teil, int sekunden = 10) {
    for (int i = 0; i < sekunden * 10; ++i) {
      if (std::string z = logZeile(teil); !z.empty()) return z;
      uhr.sleep(100ms);
    }
    return "";
  }
  // Copies the messages of kind "einmess" in stored order, so front() is the oldest entry and
  // back() the newest. Copying lets callers compare without holding the lock.
  std::vector<std::string> einmessLogbuch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == "einmess")
        aus.push_back(e.find("msg")->asString());
    return aus;
  }
  // Records a consistent pair of passes at the step, as the measuring drive leaves it.
  void paarSetzen(const std::string& step, double cmS) {
    base::MutexLock lock(s->mu);
    // Both passes go into the forward list and the backward list stays empty, so a take-over can
    // set this rung in Forward alone. The pointer is used unchecked and relies on anlage() having
    // stored a curve for L3.
    project::LokKurve(&s->project, "L3")->BlockBelege[step] = project::BlockBeleg{{cmS, cmS}, {}};
  }
  project::LocoSpeedCurve lokKurve() {
    base::MutexLock lock(s->mu);
    return s->project.Locos.front().SpeedCurve;
  }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
};

// Follows one run from start to stop. While it is active, the reply, the log, the logbook, both
// activity queries and the routes endpoint must agree. After the stop, the run and automatic
// operation must be gone and the measured rung must be in the locomotive's curve.
TEST_F(MessfahrtTest, StartDrivesTheLadderAndTheOperatorsStopTakesOverItsRungs) {
  starten();
  {
    base::MutexLock lock(s->mu);
    // An imported curve with values at steps 1 to 3. The take-over must replace it as a whole,
    // which the check that step 1 is 0 shows later.
    s->project.Locos.front().SpeedCurve = {false, {10, 20, 30}, {}, "import"};
  }
  EXPECT_EQ(messfahrt("T", "start"),
            base::sprintf(R"({"ok":true,"trainId":"T","start":true,"leiter":%s})", kLeiter));
  EXPECT_EQ(imLog("MESSFAHRT: T gestartet — Leiter FS 4 → 7 → 10 → 14 → 18 → 21 → 25 → 28 → 6 → "
                  "2 (10 Stufen); Deckel Anlagen-Tempo, Bahnhöfe werden durchfahren."),
            1);
  ASSERT_FALSE(einmessLogbuch().empty());
  EXPECT_TRUE(einmessLogbuch().front().starts_with("Messfahrt gestartet — Leiter FS 4 → 7 → "));
  EXPECT_TRUE(s->messfahrten().messfahrtAktivFor("T"));
  EXPECT_TRUE(s->kurven().messfahrtAktivFor("T"));
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("W"));
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor(""));
  const json::Value routen = senden("GET", "/api/follower/routes").json();
  const json::Value* einmess = routen.find("einmess");
  ASSERT_NE(einmess, nullptr);
  ASSERT_NE(einmess->find("T"), nullptr);
  EXPECT_EQ(einmess->find("T")->find("gesamt")->asNumber(), 10);
  EXPECT_EQ(einmess->find("T")->find("phase")->asString(), "messfahrt");
  const json::Value* autoT = routen.find("auto")->find("T");
  ASSERT_NE(autoT, nullptr);
  EXPECT_TRUE(autoT->find("on")->asBool());
  EXPECT_TRUE(autoT->find("departed")->asBool());
  EXPECT_EQ(autoT->find("mode")->asString(), "auto");
  // A second start leaves the active run alone: it still answers ok with the same ladder, and the
  // reason "laeuft" marks that nothing new was begun.
  EXPECT_EQ(messfahrt("T", "start"),
            base::sprintf(R"({"ok":true,"trainId":"T","start":true,"reason":"laeuft","leiter":%s})",
                          kLeiter));

  // The pair the measuring drive left for rung 14: 20 cm/s at 1:87 is 62.6 km/h.
  paarSetzen("14", 20);
  EXPECT_EQ(messfahrt("T", "stop"), R"({"ok":true,"trainId":"T","start":false})");
  const std::string ende = logZeile("MESSFAHRT: T — Messfahrt abgebrochen (Bediener)");
  EXPECT_NE(ende.find("— 1 Stufe(n) in die Kennlinie von „Lok 3“ übernommen — die bisherige "
                      "Kennlinie (Import) ist ersetzt"),
            std::string::npos)
      << ende;
  EXPECT_TRUE(ende.ends_with(". Phase B (Mitmessen im Betrieb) führt die Kennlinie ab jetzt nach."))
      << ende;
  const project::LocoSpeedCurve k = lokKurve();
  // The list is indexed by step minus one and holds tenths of km/h, so step 14 is at index 13: 20
  // cm/s × 87 = 17.4 m/s = 62.64 km/h, stored as 626. The size check has to come first, because a
  // shorter list would be read past its end.
  ASSERT_GE(k.Forward.size(), 14u);
  EXPECT_EQ(k.Forward[13], 626);
  EXPECT_EQ(k.Forward[0], 0) << "the imported values are gone";
  EXPECT_EQ(k.Quelle, "messfahrt");
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("T"));
  EXPECT_NE(einmessLogbuch().back().find("Messfahrt abgebrochen (Bediener)"), std::string::npos);
  const json::Value nachher = senden("GET", "/api/follower/routes").json();
  EXPECT_EQ(nachher.find("einmess"), nullptr);
  EXPECT_EQ(nachher.find("auto")->find("T"), nullptr) << "automatic operation is off";
  // With the run gone, another stop is refused with a reason instead of taking the curve over
  // again.
  EXPECT_EQ(messfahrt("T", "stop"),
            R"({"ok":false,"trainId":"T","start":false,"reason":"keine-messfahrt"})");
  EXPECT_EQ(imLog("Halt kam nicht ins Postfach"), 0);
}

TEST_F(MessfahrtTest, RefusedStartsAndBadRequests) {
  starten();
  struct Fall {
    std::string_view train, reason;
  };
  // W is unplaced as well as coupled to a wagon, yet the wagon is the reason reported. G is placed
  // and has no wagons, so the gate curve is what stops it.
  for (const Fall& f : {Fall{"W", "nur-solo-lok"},
                        {"U", "nicht-aufgestellt"},
                        {"G", "tachrin-kennlinie"},
                        {"X", "zug-unbekannt"}})
    EXPECT_EQ(messfahrt(f.train, "start"),
              base::sprintf(R"({"ok":false,"trainId":"%s","start":true,"reason":"%s"})", f.train,
                            f.reason));
  {
    base::MutexLock lock(s->mu);
    // T could start otherwise, so the reason can come from this flag alone. It is reset afterwards
    // so that the later requests meet the normal state.
    s->simOn = true;
  }
  EXPECT_EQ(messfahrt("T", "start"),
            R"({"ok":false,"trainId":"T","start":true,"reason":"trockenbetrieb-einfach"})");
  {
    base::MutexLock lock(s->mu);
    s->simOn = false;
  }
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("T"));
  EXPECT_EQ(imLog("MESSFAHRT:"), 0);

  struct Anfrage {
    std::string_view methode, body;
    int status;
    std::string_view text;
  };
  // Malformed requests get an HTTP error status with plain text, unlike the refusals above, which
  // are JSON with a reason.
  for (const Anfrage& a :
       {Anfrage{"GET", "", 405, "Methode nicht erlaubt"},
        {"POST", "{}", 400, "trainId fehlt"},
        {"POST", "kein json", 400,
         "JSON ungültig in Zeile 1, Spalte 1: unbekanntes Wort „k“ (Texte gehören in "
         "Anführungszeichen; ohne sie gelten nur Zahlen, true, false und null)"},
        {"POST", R"({"trainId":"T","action":"x"})", 400, "action muss start oder stop sein"}}) {
    Antwort r = senden(a.methode, "/api/messfahrt", a.body);
    EXPECT_EQ(r.status, a.status) << a.body;
    EXPECT_EQ(ohneZeilenende(r.body), a.text) << a.body;
  }
  // The action is read trimmed and in lower case; a stop needs no hardware.
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  // Getting 503 here instead of the 400 for an unknown action shows that " START " was understood
  // as a start and went on to the hardware check.
  Antwort r = senden("POST", "/api/messfahrt", R"({"trainId":"T","action":" START "})");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(ohneZeilenende(r.body), "Hardware ist offline. Bitte ein Interface online schalten.");
  EXPECT_EQ(messfahrt("T", "stop"),
            R"({"ok":false,"trainId":"T","start":false,"reason":"keine-messfahrt"})");
}

TEST_F(MessfahrtTest, WithoutTheDispatcherNoRunStarts) {
  // Must be set before starten(), which builds the server.
  kanal = "entwicklung";
  starten();
  Antwort r = senden("POST", "/api/messfahrt", R"({"trainId":"T","action":"start"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(ohneZeilenende(r.body), "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
}

// Each end from outside removes the run at once; only the world reset takes nothing over and
// writes no logbook line.
TEST_F(MessfahrtTest, HaltAutomaticOffAndWorldResetEndTheRun) {
  starten();
  struct Ende {
    std::function<void()> ausloesen;
    std::string_view zeile;
  };
  // The cases share one server and one process log, so each needs a line of its own to wait for.
  // The reset's reply channel has room for one answer, as the test does not read it.
  const std::vector<Ende> enden{
      {[&] { EXPECT_EQ(senden("POST", "/api/follower/stop?train=T").status, 200); },
       "MESSFAHRT: T — Messfahrt abgebrochen (Halt) — keine Stufe gemessen"},
      {[&] {
         EXPECT_EQ(senden("POST", "/api/train/auto", R"({"trainId":"T","on":false})").status, 200);
       },
       "MESSFAHRT: T — Messfahrt abgebrochen (Automatik umgestellt) — keine Stufe gemessen"},
      {[&] {
         follower::followerInput m;
         m.worldReset = follower::followerWorldResetMsg{
             .reason = "Test",
             .force = true,
             .reply = base::Chan<std::optional<base::Error>>::make(1)};
         ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
       },
       "MESSFAHRT: T — verworfen (Weltwechsel), nichts übernommen."}};
  for (const Ende& e : enden) {
    // Each round starts a fresh run. This also proves that the end before it removed its run,
    // since the reply would otherwise carry the reason "laeuft".
    ASSERT_EQ(messfahrt("T", "start"),
              base::sprintf(R"({"ok":true,"trainId":"T","start":true,"leiter":%s})", kLeiter))
        << e.zeile;
    // Counted after the start, because starting writes a logbook line of its own. An end may then
    // add exactly one entry, and the world reset none.
    const size_t eintraege = einmessLogbuch().size();
    e.ausloesen();
    EXPECT_FALSE(warteAufLog(e.zeile).empty()) << e.zeile;
    EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("T")) << e.zeile;
    const bool verworfen = e.zeile.find("verworfen") != std::string_view::npos;
    EXPECT_EQ(einmessLogbuch().size(), eintraege + (verworfen ? 0 : 1)) << e.zeile;
  }
  EXPECT_TRUE(lokKurve().Forward.empty());
}

// The take-over as every end does it, for the states a locomotive's curve can be in.
TEST_F(MessfahrtTest, TheTakeOverKeepsGateCurvesAndDryRunsAndMergesEarlierRuns) {
  starten();
  // The take-over is called directly with a fresh state instead of a driven run, so each case can
  // set the curve, the dry-run flag and the measured pair freely.
  follower::messfahrtState st = kennlinie::neuerMessfahrtState(28, uhr.now(), 87);
  struct Fall {
    std::string_view name;
    project::LocoSpeedCurve vorher;
    bool trocken;
    bool paar;
    int64_t zahl;
    std::string_view text;
  };
  const std::vector<Fall> faelle{
      {"nothing measured", {}, false, false, 0, "keine Stufe gemessen"},
      {"dry run",
       {},
       true,
       true,
       0,
       "Trockenbetrieb — die Kennlinie der Lok bleibt unangetastet (gemessen wurde eine "
       "virtuelle Lok)"},
      {"gate curve",
       {false, {100}, {}, "tachrin"},
       false,
       true,
       0,
       "die Tachrin-Kennlinie der Lok bleibt (Messgerät schlägt Messfahrt)"},
      {"hand curve",
       {false, {100}, {}, "hand"},
       false,
       true,
       1,
       "1 Stufe(n) in die Kennlinie von „Lok 3“ übernommen — die bisherige Kennlinie "
       "(Handeingabe) ist ersetzt"},
      {"earlier run",
       {false, {100}, {}, "messfahrt"},
       false,
       true,
       1,
       "1 Stufe(n) in die Kennlinie von „Lok 3“ übernommen"}};
  for (const Fall& f : faelle) {
    {
      // One lock spans the setup, the call and the reset of simOn. The take-over expects s->mu to
      // be held, and the running server does not see the dry-run flag in between.
      base::MutexLock lock(s->mu);
      s->project.Locos.front().SpeedCurve = f.vorher;
      s->simOn = f.trocken;
      project::TrainLearnedCurve* c = project::LokKurve(&s->project, "L3");
      // The learned curve is shared by all cases, so a pair left by the previous one would make
      // "nothing measured" fail.
      c->BlockBelege.clear();
      if (f.paar) c->BlockBelege["14"] = project::BlockBeleg{{20, 20}, {}};
      auto [zahl, text] =
          s->messfahrten().messfahrtUebernehmenLocked(project::zugMit(s->project, "T"), &st, 87);
      EXPECT_EQ(zahl, f.zahl) << f.name;
      EXPECT_EQ(text, f.text) << f.name;
      s->simOn = false;
    }
    const project::LocoSpeedCurve k = lokKurve();
    // A count of 0 means the locomotive's curve must be exactly as before, in both values and
    // source.
    if (f.zahl == 0) {
      EXPECT_EQ(k.Forward, f.vorher.Forward) << f.name;
      EXPECT_EQ(k.Quelle, f.vorher.Quelle) << f.name;
      continue;
    }
    EXPECT_EQ(k.Quelle, "messfahrt") << f.name;
    ASSERT_GE(k.Forward.size(), 14u) << f.name;
    EXPECT_EQ(k.Forward[13], 626) << f.name;
    // The hand curve is dropped, the earlier run's value at step 1 stays.
    EXPECT_EQ(k.Forward[0], f.vorher.Quelle == "messfahrt" ? 100 : 0) << f.name;
  }
}

// The check divides distance by elapsed time and compares it with the announced speed: 300 cm in
// 10 s is 30 cm/s against 20 and fires, 200 cm in 10 s is exactly 20 and does not. The hour case
// would work out at about 83 cm/s, so it is the elapsed time that keeps it silent.
TEST(EinmessNotbremse, FiresOnlyForAFasterPassOfThePinnedMeasuringBlock) {
  follower::followerTrainState basis;
  // The base state is a train inside its measuring block M, pinned to step 10 at an announced 20
  // cm/s. Each case changes a copy of it, so changes do not carry over.
  basis.BlockID = "M";
  basis.MessBlock = "M";
  basis.MessStufe = 10;
  basis.MessAnnCmS = 20;
  basis.AnchorTs = base::Time::fromUnixMilli(1000);
  struct Fall {
    std::string_view name;
    std::function<void(follower::followerTrainState&)> aendern;
    std::string entered;
    double dist, dt;
    std::string_view text;
  };
  const std::vector<Fall> faelle{
      {"leaving fast",
       {},
       "N",
       300,
       10,
       "Messfahrt-Notbremse: FS 10 real 30.0 cm/s über 20.0 (Ausfahrt aus dem Messblock)"},
      {"leaving as announced", {}, "N", 200, 10, ""},
      {"entering armed",
       [](auto& st) {
         // The train is still in V and about to enter M. The armed step equal to the pinned one
         // makes this approach count; the next case is the same without it and stays silent.
         st.BlockID = "V";
         st.ArmStep = 10;
       },
       "M", 300, 10, "Messfahrt-Notbremse: FS 10 real 30.0 cm/s über 20.0 (Anlauf vor Mess)"},
      {"entering unarmed", [](auto& st) { st.BlockID = "V"; }, "M", 300, 10, ""},
      {"no pinned drive", [](auto& st) { st.MessBlock.clear(); }, "N", 300, 10, ""},
      {"elapsed above an hour", {}, "N", 300000, 3601, ""},
      {"unsure time base",
       [](auto& st) {
         // The disturbance carries the same time as the anchor, so even this boundary case makes
         // the measured time unusable.
         st.MessStoerGrund = "Nothalt";
         st.MessStoerTs = st.AnchorTs;
       },
       "N", 300, 10, ""}};
  for (const Fall& f : faelle) {
    follower::followerTrainState st = basis;
    if (f.aendern) f.aendern(st);
    EXPECT_EQ(einmessNotbremse(st, f.entered, "Mess", f.dist, f.dt), f.text) << f.name;
  }
}

// Start block A (100 cm), then B (150 cm) through a turnout for 40 km/h (12.77 cm/s at 1:87)
// with 10 cm of connection, then C.
follower::heldRoute weichenStrasse() {
  // The start block is in from and not among the hops, so hop index 0 is B and index 1 is C. The
  // turnout belongs to the hop into B and so lies between A and B.
  follower::heldRoute r;
  r.from = "A";
  follower::routeHop b, c;
  b.Block = "B";
  b.ConnCm = 10;
  b.Via.emplace_back().MaxKmh = 40;
  c.Block = "C";
  r.hops = {b, c};
  return r;
}

follower::BlockKarte weichenBloecke() {
  follower::BlockKarte m;
  for (auto [id, len] : {std::pair{"A", 100.0}, {"B", 150.0}, {"C", 300.0}}) {
    m[id].ID = id;
    m[id].CmLen = len;
  }
  return m;
}

// A result of 0 means no limit. The layout speed of 36 km/h is 1000 cm/s, divided by 87 gives
// 11.49 cm/s.
TEST(MessfahrtCapPhysik, TheLayoutSpeedShuntingAndTheTurnoutsAheadAndUnderTheTrain) {
  const auto bloecke = weichenBloecke();
  const follower::messfahrtState lauf;
  follower::FollowerSpeed tempo;
  tempo.Layout = 36;
  const follower::FollowerSpeed ohne;
  project::Train zug;
  zug.LenCm = 50;
  follower::heldRoute strasse = weichenStrasse();
  follower::heldRoute rangier = weichenStrasse();
  rangier.rangier = true;
  // Without its turnout, this route can get a limit from the shunting flag alone.
  rangier.hops.front().Via.clear();
  auto stand = [](const std::string& block, double pos) {
    follower::followerTrainState st;
    st.BlockID = block;
    st.ForwardEnd = 1;
    st.PosCm = pos;
    return st;
  };
  // On A at 20 cm, 80 cm remain to the block's end. In B at 30 cm, the 50 cm train still reaches
  // 20 cm back past B's start, over the turnout; at 100 cm its tail is 50 cm inside B and the
  // turnout no longer counts.
  const follower::followerTrainState aufA = stand("A", 20), inB = stand("B", 30),
                                     weiterInB = stand("B", 100);
  project::Train schwer = zug;
  schwer.Zuglast = "sehrschwer";
  struct Fall {
    std::string_view name;
    const follower::heldRoute* route;
    const project::Train* train;
    const follower::followerTrainState* st;
    const follower::FollowerSpeed* speed;
    double cmS;
  };
  // The very heavy train gets 24.29 cm/s from the same 80 cm, which amounts to braking at about
  // 2.67 cm/s² instead of 6, so it must approach more slowly.
  for (const Fall& f : {
           Fall{"layout speed without route", nullptr, &zug, &aufA, &tempo, 11.49},
           {"layout speed cleared", nullptr, &zug, &aufA, &ohne, 0},
           {"shunting route", &rangier, &zug, &aufA, &ohne, 12.77},
           // √(12.77² + 2 × 6 × 80): braking down to the turnout from 80 cm before it.
           {"turnout ahead", &strasse, &zug, &aufA, &ohne, 33.51},
           {"turnout ahead, very heavy", &strasse, &schwer, &aufA, &ohne, 24.29},
           {"standing over the turnout", &strasse, &zug, &inB, &ohne, 12.77},
           {"past the turnout", &strasse, &zug, &weiterInB, &ohne, 0},
       })
    EXPECT_NEAR(messfahrtCapPhysik(bloecke, f.route, &lauf, f.train, f.st, f.speed), f.cmS, 0.01)
        << f.name;
  EXPECT_EQ(messfahrtCapPhysik(bloecke, &strasse, nullptr, &zug, &aufA, &ohne), 0)
      << "without a run only the layout speed counts";
}

// The head block, the measuring block and the one after it, and the turnouts before the latter
// two: the lowest limit among them and the place it names.
TEST(EinmessGrenzeImMessweg, TheLowestLimitAndWhereItIs) {
  const follower::heldRoute strasse = weichenStrasse();
  follower::heldRoute rangier = strasse;
  rangier.rangier = true;
  rangier.hops.front().Via.clear();
  // Takes the cm/s per km/h from the known 40 km/h turnout, so the cases can state limits in km/h
  // without repeating the scale. A factor of 0 would let every speed comparison pass on zeros,
  // hence the assertion after it.
  const double proKmh =
      einmessGrenzeImMessweg(weichenBloecke(), &strasse, "A", 0, nullptr, nullptr).second / 40;
  ASSERT_GT(proKmh, 0);
  struct Fall {
    std::string_view name;
    const follower::heldRoute* route;
    int64_t messIdx;
    std::map<std::string, double> grenzen;
    std::string_view wo;
    double kmh;
  };
  // With C as the measuring block, B's limit of 5 is passed over although it is the lowest,
  // because B is neither the head block nor part of the measuring way. Without a route, C's 20 is
  // passed over in the same way.
  for (const Fall& f : {
           Fall{"turnout before the measuring block", &strasse, 0, {}, "Weiche vor B", 40},
           {"a block after it lower", &strasse, 0, {{"C", 20}}, "Block Cee", 20},
           {"the turnout lower again", &strasse, 0, {{"C", 50}}, "Weiche vor B", 40},
           {"the head block lowest", &strasse, 0, {{"A", 10}, {"C", 20}}, "Block A", 10},
           {"measuring in the last block", &strasse, 1, {{"B", 5}, {"C", 20}}, "Block Cee", 20},
           {"shunting", &rangier, 0, {}, "Rangierfahrt", 40},
           {"no route: the head alone", nullptr, 0, {{"A", 30}, {"C", 20}}, "Block A", 30},
           {"no limit", nullptr, 0, {}, "", 0},
       }) {
    auto bloecke = weichenBloecke();
    // Only C gets a name, so the expected texts show both forms: "Block Cee" by name, and "Block
    // A" by ID where there is none.
    bloecke["C"].Name = "Cee";
    for (const auto& [id, kmh] : f.grenzen) bloecke[id].MaxKmh = kmh;
    const auto [wo, cmS] =
        einmessGrenzeImMessweg(bloecke, f.route, "A", f.messIdx, nullptr, nullptr);
    EXPECT_EQ(wo, f.wo) << f.name;
    EXPECT_NEAR(cmS, f.kmh * proKmh, 1e-9) << f.name;
  }
}

TEST(MessfahrtMesswegGrund, TurnoutsShuntingAndTheLayoutSpeedCutTheMeasuringWay) {
  const follower::heldRoute strasse = weichenStrasse();
  follower::heldRoute rangier = strasse;
  rangier.rangier = true;
  rangier.hops.front().Via.clear();
  struct Fall {
    std::string_view name;
    const follower::heldRoute* route;
    int64_t messIdx;
    double ann, anlage;
    std::string_view text;
  };
  // A reason appears when the announced speed is above a limit: 20 cm/s exceeds the turnout's
  // 12.77, 12 does not. In the layout case 12 passes the shunting limit but exceeds 10 cm/s, which
  // is 31.3 km/h at 1:87 and is shown as 31. Index -1 makes B the exit block, so its turnout still
  // counts; without a route even the layout speed gives no reason.
  for (const Fall& f : {
           Fall{"turnout before the measuring block", &strasse, 0, 20, 0,
                "Tempo-Grenze 40 km/h im Messweg (Weiche vor B)"},
           {"turnout before the exit block", &strasse, -1, 20, 0,
            "Tempo-Grenze 40 km/h im Messweg (Weiche vor B)"},
           {"announced below the turnout", &strasse, 0, 12, 0, ""},
           {"turnout behind the measuring way", &strasse, 1, 20, 0, ""},
           {"shunting route", &rangier, 0, 20, 0, "Tempo-Grenze 40 km/h im Messweg (Rangierfahrt)"},
           {"layout speed", &rangier, 0, 12, 10, "Tempo-Grenze 31 km/h im Messweg (Anlagen-Tempo)"},
           {"no route", nullptr, 0, 20, 10, ""},
       })
    EXPECT_EQ(messfahrtMesswegGrund(f.messIdx, f.ann, f.route, nullptr, 40, 87, f.anlage), f.text)
        << f.name;
}

}  // namespace
}  // namespace talvor::server
