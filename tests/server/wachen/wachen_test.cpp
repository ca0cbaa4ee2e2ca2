// The tick watch, the dead-man switch and the lock watch: end to end with the fake Z21 on
// loopback and a tick stalled by a test step, and single checks with stamps of the test's own
// on a server whose loops are not running.
#include "server/wachen/wachen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/stapel.h"
#include "base/text_trim.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stamps of the watch are plain int64 counts of nanoseconds; these factors turn seconds and
// milliseconds into stamp distances, so 11 * kS is eleven seconds.
constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;

// A failed parse marks the test as failed but still returns a value, because gtest's ASSERT macros
// need a function that returns void.
json::Value alsJson(const std::string& text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

project::Loco lok(std::string id, int64_t adresse) {
  project::Loco l;
  l.ID = std::move(id);
  // Copied from the member, since `id` has been moved from by now.
  l.Name = l.ID;
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 128;
  return l;
}

// The fixture works in stages, and a test goes only as far as it needs. bauen() makes a server
// whose loops stand still, so stamps, mirrors or folders can be prepared first; starten() runs the
// loops and the HTTP side; online() then connects the fake station and waits until the watches
// have something to act on.
class Wachen_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. The fake has to exist before a project is loaded,
    // because the load callback asks it for its host.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  void bauen() {
    // Only the configuration folder is answered, with this test's temporary one; every other
    // variable reads as empty, so settings of the host do not leak in through this look-up.
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    // Lines can come from the server's threads while the test reads them, so both sides take
    // logMu. The view is copied into a string because it need not outlive the call.
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    u.laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z", "Z21");
      z.DeviceID = 122;
      z.Host = fake->host();
      z.Capabilities = {"drive", "switch"};
      z.Enabled = true;
      f.Interfaces = {z};
      f.Locos = {lok("l3", 3)};
      project::Train t;
      t.ID = "T";
      t.Name = "T";
      t.Locos.push_back(project::TrainVehicle{.ID = "l3"});
      // The placement is what makes the locomotive count as placed; without it the tick watch's
      // stop would have no locomotive to address.
      t.Placement.emplace();
      t.Placement->BlockID = "B1";
      f.Trains = {t};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    // The test's stall: the engine's tick sleeps while `stall` is set.
    server->follower().nachbarn.kurvenPruefen = [this](follower::followerLauf&, base::Time) {
      // exchange() takes the value and clears it in one step, so one store stalls one tick and not
      // those after it. Sleeping here holds up the very thread that beats.
      const int64_t ms = stall.exchange(0);
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  void starten() {
    server->start();
    http.starten(server->Routes());
  }
  // The HTTP side ends before the server does, so no request reaches a server that is shutting
  // down. `server` is still null when SetUp fails, hence the check.
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    http.beenden();
    if (server) server->stop();
  }
  // The header's token must be the one bauen() gives the server. "Connection: close" asks for the
  // connection to end with the answer.
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body) {
    return std::string(methode) + " " + std::string(pfad) +
           " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body)));
  }
  // Online, the station subscribed, the connection's own zeroing done and both mirrors full.
  void online() {
    ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
    ASSERT_TRUE(fake->warteAuf(
        [&](const auto&) {
          // One and the same client must have all bits of the mask; some bits here and others on
          // another client would not do.
          for (const auto& [_, flags] : fake->clients())
            if ((flags & 0x00010111u) == 0x00010111u) return true;
          return false;
        },
        5s));
    ASSERT_TRUE(anzahlWarten(stufe0(3), 1));
    // At most 100 rounds of 50 ms, five seconds in all. The station list can still be null or
    // empty, and either leaves the dead-man switch nothing to cut. Running out of rounds does not
    // fail here; the test's own expectations then do.
    for (int i = 0; i < 100; ++i) {
      auto z = server->wachen().totmann.spiegel.load();
      if (z && !z->empty() && server->wachen().taktWacht.loks.load()) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The engine started more than 10 s ago.
  void gnadeVorbei() { server->wachen().taktStart.store(server->wachen().stempel() - 11 * kS); }
  static std::string stufe0(int adresse, bool nothalt = false) {
    const int fahr = nothalt ? 0x81 : 0x80;
    // The first byte is the frame's length, ten bytes, and the last is the XOR of those from 0xE4
    // on. For address 3 at 0x80 that is E4^13^03^80 = 0x74, and 0x75 with the emergency stop's
    // 0x81. The address has one byte here, its high byte being fixed at zero.
    return rohBytes(
        {0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, adresse, fahr, 0x13 ^ adresse ^ fahr ^ 0xE4});
  }
  // Asks for at least n frames, so repeats do no harm; the result is false after 15 s.
  bool anzahlWarten(const std::string& d, size_t n) {
    return fake->warteAuf([&](const auto&) { return fake->empfangenAnzahl(d) >= n; }, 15s);
  }
  // Polls up to 200 times, ten seconds. It returns as soon as n lines are there, so a caller
  // comparing with 1 notices a surplus line only if it is already written. imLog() locks anew in
  // each round, which lets the server log in between.
  int64_t imLogWarten(std::string_view text, int64_t n = 1) {
    for (int i = 0; i < 200 && imLog(text) < n; ++i) std::this_thread::sleep_for(50ms);
    return imLog(text);
  }
  // Counts lines, not occurrences: a line holding the text twice counts once.
  int64_t imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    int64_t n = 0;
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }
  // The logbook entry with the text, waited for; null when none came.
  json::Value eintrag(std::string_view text) {
    for (int i = 0; i < 100; ++i) {
      {
        // The lock covers a single pass. Sleeping with it would keep the server from writing the
        // very entry that is awaited. The entry is returned as a copy made while the lock is still
        // held.
        base::MutexLock lock(server->mu);
        for (const json::Value& e : server->project.Logbuch)
          if (const json::Value* m = e.find("msg");
              m && m->isString() && m->asString().find(text) != std::string::npos)
            return e;
      }
      std::this_thread::sleep_for(50ms);
    }
    // A null value fails isObject(), which callers assert before they read any field.
    return json::Value();
  }
  // Reads the halt the way a client does, over HTTP; a missing or non-string field becomes "",
  // which the tests take as no halt.
  std::string allHalt() {
    const json::Value v = alsJson(senden("GET", "/api/state").body);
    const json::Value* a = v.find("allHalt");
    return a && a->isString() ? a->asString() : "";
  }

  std::mutex logMu;
  std::vector<std::string> log;
  // Milliseconds the next tick shall sleep; set by the test, taken by the tick's thread.
  std::atomic<int64_t> stall{0};
  project::testing::TempOrdner konfig;
  std::unique_ptr<fakes::FakeZ21> fake;
  EchterHttpServer http;
  // Declared last and so destroyed first, while the log, the stall and the fake that its callbacks
  // reach through `this` still exist.
  std::unique_ptr<Server> server;
};

TEST_F(Wachen_, TickStallStopsThePlacedLocomotivesWithPowerLeftOn) {
  bauen();
  starten();
  online();
  gnadeVorbei();
  // Long enough for the stop, which comes after ten missed beats at 1.1 s, and too short for the
  // dead-man switch at 3 s.
  stall.store(1300);
  ASSERT_EQ(imLogWarten("NOTHALT: der Automatik-Takt ist 10-mal in Folge ausgefallen (1.1 s ohne "
                        "Takt) — Nothalt an alle aufgestellten Loks, der Fahrstrom bleibt an."),
            1);
  EXPECT_EQ(imLog("Automatik-Takt: 5 Takte in Folge ausgefallen (0.6 s ohne Takt) — die "
                  "Automatik steuert gerade nicht."),
            1);
  EXPECT_TRUE(anzahlWarten(stufe0(3, true), 1));
  const json::Value e = eintrag(
      "NOTHALT: der Automatik-Takt ist 10-mal in Folge ausgefallen — "
      "Nothalt an 1 Lok(s), ALLE HALT gilt. Der Fahrstrom bleibt an; "
      "Ursache prüfen, dann ALLE HALT lösen.");
  ASSERT_TRUE(e.isObject());
  EXPECT_EQ(e.find("sev")->asNumber(), 3);
  EXPECT_EQ(allHalt(), "nothalt");
  EXPECT_EQ(imLogWarten("deshalb der Nothalt."), 1);
  EXPECT_TRUE(eintrag("deshalb Nothalt an alle Loks. ALLE HALT gilt, bis du ihn löst.").isObject());
  // The power-off frame, the same one the dead-man test waits for; the tick watch must not have
  // sent any.
  EXPECT_EQ(fake->empfangenAnzahl(rohBytes({0x07, 0x00, 0x40, 0x00, 0x21, 0x80, 0xA1})), 0u);
  // A second stall soon after fires no second stop.
  stall.store(1300);
  // Outlasts the 1.3 s stall by 300 ms, so a second stop would be in the log by now.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(imLog("NOTHALT: der Automatik-Takt ist"), 1);
}

TEST_F(Wachen_, NoStopInTheGraceAfterAnEngineStart) {
  bauen();
  starten();
  online();
  // The same stall as in the test above, but without gnadeVorbei(): the engine's start is still
  // recent, so the watch must not judge it.
  stall.store(1300);
  std::this_thread::sleep_for(1600ms);
  // The colon matters: it matches the tick watch's outage line but not the stall log's
  // "Automatik-Takt steht seit".
  EXPECT_EQ(imLog("Automatik-Takt:"), 0);
  EXPECT_EQ(imLog("NOTHALT"), 0);
  EXPECT_EQ(allHalt(), "");
}

TEST_F(Wachen_, DeadManSwitchesPowerOffAndHaltsWhereItCannot) {
  bauen();
  starten();
  online();
  // A second station F that cannot switch track power: the mirror is the test's from here on.
  Wachen& w = server->wachen();
  // Dates the last refresh 1000 s into the future, so none falls due during the test and the list
  // stored below survives.
  w.totmann.spiegelUm.store(w.stempel() + 1000 * kS);
  // A refresh already under way gets time to finish; otherwise it could overwrite the test's list.
  std::this_thread::sleep_for(200ms);
  // The published list is read-only and may be in use by a watch, so it is copied, extended and
  // swapped in as a whole.
  auto liste = std::make_shared<totmannListe>(*w.totmann.spiegel.load());
  ASSERT_EQ(liste->size(), 1u);
  // An empty device gives no driver that could switch its power, which makes F the failing half of
  // the cut.
  liste->push_back(totmannZiel{.id = "fz", .name = "F", .dev = {}});
  w.totmann.spiegel.store(liste);
  gnadeVorbei();
  // The limit is 3 s, noticed only at the next check after it, so the stall runs 0.7 s longer.
  stall.store(3700);
  ASSERT_EQ(imLogWarten("TOTMANN: Automatik-Takt steht seit "), 1);
  EXPECT_EQ(imLog(" s — Fahrstrom AUS an 2 Zentrale(n)"), 1);
  EXPECT_TRUE(anzahlWarten(rohBytes({0x07, 0x00, 0x40, 0x00, 0x21, 0x80, 0xA1}), 1));
  const json::Value e = eintrag(
      "Fahrstrom an Z21 abgeschaltet, an F NICHT — dort liegt noch "
      "Fahrstrom an! Nichts fährt von selbst wieder an.");
  ASSERT_TRUE(e.isObject());
  EXPECT_EQ(e.find("sev")->asNumber(), 3);
  EXPECT_EQ(e.find("kind")->asString(), "strom");
  EXPECT_EQ(imLog("TOTMANN: F NICHT abgeschaltet — kann den Fahrstrom nicht schalten"), 1);
  // On its way to three seconds the stall also passed the ten missed beats of the tick watch, so
  // the halt holds in addition to the cut.
  EXPECT_EQ(allHalt(), "nothalt");
  EXPECT_EQ(server->wachen().wachtFakten().find("totmannAusgeloest")->asNumber(), 1);
  // The stall log saw it too, and its end.
  EXPECT_EQ(imLogWarten("Automatik-Takt läuft wieder (stand "), 1);
  EXPECT_EQ(imLog("— der Sirdal führt die Züge gerade nicht."), 1);
}

// The loops do not run here, the stamps and mirrors are the test's.
TEST_F(Wachen_, NoStationNoStop) {
  bauen();
  Wachen& w = server->wachen();
  w.totmann.spiegel.store(std::make_shared<totmannListe>());
  // Start at 1 s, last beat at 20 s, checks at 30 s: the grace ended long ago, and ten seconds
  // without a beat exceed both 1.1 s and 3 s. What keeps the two checks quiet is that there is no
  // station.
  w.taktStart.store(kS);
  w.taktZuletzt.store(20 * kS);
  w.taktWachtPruefen(30 * kS);
  w.totmannPruefen(30 * kS);
  EXPECT_EQ(imLog("Automatik-Takt:"), 0);
  EXPECT_EQ(w.totmann.ausgeloest.load(), 0);
  // The stall log has no such condition.
  w.taktPruefen(30 * kS);
  EXPECT_EQ(imLog("Automatik-Takt steht seit 10.0 s — der Sirdal führt die Züge gerade nicht."), 1);
}

TEST_F(Wachen_, CentralLockHangIsDumpedAndReported) {
  bauen();
  starten();
  // Gives the lock watch time to get going before the lock is taken from it.
  std::this_thread::sleep_for(600ms);
  // Half the limit: the watch counts from its probe's start, which may come before the hold,
  // and a busy host adds to both ends.
  {
    base::MutexLock lock(server->mu);
    std::this_thread::sleep_for(1000ms);
  }
  // A report made too early could still be on its way after the release, so the zero is counted
  // only after a pause.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(imLog("Sirdal hängt"), 0);
  {
    base::MutexLock lock(server->mu);
    // Well past the 2 s limit. The watch may start measuring after the hold began, so the test
    // asks below for more than 4 s and not for the full five.
    std::this_thread::sleep_for(5s);
  }
  ASSERT_EQ(imLogWarten("Sirdal läuft wieder: die zentrale Sperre war "), 1);
  // The dump may still be on its way when the lock comes free.
  EXPECT_EQ(
      imLogWarten("Sirdal hängt: die zentrale Sperre ist seit 2 s nicht zu bekommen — Abzug in "),
      1);
  // The stall log fired meanwhile, without any lock.
  EXPECT_EQ(imLog("— der Sirdal führt die Züge gerade nicht."), 1);
  // One hang leaves one dump, however long it lasts.
  const std::vector<std::string> abzuege = haengerAbzuege(server->wachen().ordner());
  ASSERT_EQ(abzuege.size(), 1u);
  std::ifstream f(abzuege.front());
  std::string erste, text;
  // getline takes off the header line; what is read afterwards is the listing of the threads, in
  // which the holder of the lock must be marked.
  std::getline(f, erste);
  EXPECT_EQ(erste.rfind("Dravo-Talvor Sirdal 1.0.2 (dev, ", 0), 0u) << erste;
  EXPECT_NE(erste.find(") — Abzug aller Threads, "), std::string::npos) << erste;
  text.assign(std::istreambuf_iterator<char>(f), {});
  EXPECT_NE(text.find("HÄLT DIE ZENTRALE SPERRE"), std::string::npos);
  const json::Value e = eintrag("— die zentrale Sperre war blockiert; Abzug der Threads in ");
  ASSERT_TRUE(e.isObject());
  EXPECT_EQ(e.find("sev")->asNumber(), 3);
  const json::Value fakten = server->wachen().wachtFakten();
  EXPECT_EQ(fakten.find("haengerEpisoden")->asNumber(), 1);
  EXPECT_GT(fakten.find("letzteDauerS")->asNumber(), 4.0);
  EXPECT_TRUE(fakten.find("letzteUm"));
  const json::Value paket = server->wachen().paketHaengerAbzug();
  // The package names the dump by its bare file name, without the folder.
  EXPECT_EQ(paket.find("datei")->asString(), fs::path(abzuege.front()).filename().string());
  EXPECT_TRUE(paket.find("anfang")->isArray());
}

TEST_F(Wachen_, AHangWhoseDumpCannotBeWrittenIsStillReported) {
  bauen();
  // A file where the folder should be.
  const fs::path dir = server->wachen().ordner();
  fs::remove_all(dir);
  // The temporary stream closes at the end of the statement, so the obstacle is on disk before the
  // loops start.
  std::ofstream(dir) << "kein Ordner";
  starten();
  std::this_thread::sleep_for(600ms);
  {
    base::MutexLock lock(server->mu);
    std::this_thread::sleep_for(3500ms);
  }
  ASSERT_EQ(imLogWarten("Sirdal läuft wieder: die zentrale Sperre war "), 1);
  EXPECT_EQ(imLogWarten("Sirdal hängt: die zentrale Sperre ist seit 2 s nicht zu bekommen — Abzug "
                        "nicht geschrieben: "),
            1);
  const json::Value e = eintrag(
      "— die zentrale Sperre war blockiert; kein Abzug geschrieben. Bitte das Diagnosepaket an "
      "Dravo schicken.");
  ASSERT_TRUE(e.isObject());
  EXPECT_EQ(e.find("sev")->asNumber(), 3);
  // The episode counts although no dump was written; only the package entry goes without a file.
  EXPECT_EQ(server->wachen().wachtFakten().find("haengerEpisoden")->asNumber(), 1);
  EXPECT_EQ(server->wachen().paketHaengerAbzug().find("datei"), nullptr);
  fs::remove(dir);
}

TEST_F(Wachen_, DumpsArePrunedAndAFailedWriteIsAnError) {
  bauen();
  Wachen& w = server->wachen();
  const fs::path dir = w.ordner();
  fs::create_directories(dir);
  // Shares the dumps' prefix but not their date form, so neither the listing nor the pruning may
  // touch it.
  std::ofstream(dir / "sirdal-haenger-notizen.md") << "fremd";
  std::ofstream(dir / "sirdal-stderr.log") << "x";
  const base::Time t0 = base::Time::fromUnix(1767225600);
  // The second is part of the file name, so steps of one second give six different dumps, of which
  // five are kept.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(w.haengerAbzugSchreiben(t0.add(std::chrono::seconds(i))));
  std::vector<std::string> alle = haengerAbzuege(dir.string());
  ASSERT_EQ(alle.size(), 5u);
  // Only the length is compared, so the result does not depend on the time zone used in the name.
  EXPECT_EQ(fs::path(alle.front()).filename().string().size(),
            std::string("sirdal-haenger-20260101-000001.txt").size());
  EXPECT_TRUE(fs::exists(dir / "sirdal-haenger-notizen.md"));
  EXPECT_TRUE(fs::exists(dir / "sirdal-stderr.log"));

  // A file where the folder should be: nothing can be written, as root too.
  fs::remove_all(dir);
  std::ofstream(dir) << "kein Ordner";
  base::Result<std::string> fehl = w.haengerAbzugSchreiben(t0.add(1h));
  ASSERT_FALSE(fehl);
  EXPECT_FALSE(fehl.error().message().empty());
  EXPECT_TRUE(haengerAbzuege(dir.string()).empty());
  EXPECT_EQ(w.paketHaengerAbzug().find("datei"), nullptr);
  fs::remove(dir);
  // Dumps written by a direct call are not hangs, and no tick has beaten: both facts are absent,
  // not zero.
  EXPECT_FALSE(w.wachtFakten().find("letzteUm"));
  EXPECT_FALSE(w.wachtFakten().find("taktAlterS"));
}

// The dry run's measuring callback reports into the simulation's results, without the driving
// and inbox values; a second dry run's fresh collector adds to the same results.
TEST_F(Wachen_, SimulationTicksAreMeasured) {
  bauen();
  Wachen& w = server->wachen();
  const base::Time t0 = base::Time::fromUnix(1767225600);
  for (int lauf = 0; lauf < 2; ++lauf) {
    taktSammler sammler;
    // 601 calls 100 ms apart: the last, exactly 60 s after the first, closes the minute, which
    // then holds 600 ticks.
    for (int i = 0; i <= 600; ++i) {
      const base::Time t = t0.add(std::chrono::milliseconds(100 * i));
      // Passing the same time twice means no beat counts as missed. Tick 5 takes 1500 ms, more
      // than the 100 ms allowed but less than 3 s, so it is an overrun and not a stall.
      w.simTaktGemessen(sammler, t, t, i == 5 ? 1500ms : 10ms);
    }
  }
  EXPECT_EQ(imLog("Simulations-Takt überzogen: 1 von 600 Takten über 100 ms, 0 Schläge "
                  "ausgefallen, Stillstände ab 3 s: 0, längster Stillstand 0 ms, längster 1500 "
                  "ms."),
            2);
  const json::Value f = w.wachtFakten();
  // Two runs of one minute add up, 2 * 600 = 1200 ticks, although each had its own collector.
  EXPECT_EQ(f.find("simTaktMinuten")->asNumber(), 2);
  EXPECT_EQ(f.find("simTaktTakteSeitStart")->asNumber(), 1200);
  EXPECT_FALSE(f.find("simTaktPostfachMsLetzteMin"));
  EXPECT_FALSE(f.find("taktMinuten"));
}

// The tick watch's locomotive mirror is refreshed once a second but published anew only when
// the placed locomotives changed; a shorter list after a longer one leaves no entry behind.
TEST_F(Wachen_, TheDeadMansStationsFollowEveryChangeAndStayWhenNothingChanged) {
  bauen();
  Wachen& w = server->wachen();
  auto aendern = [&](auto f) {
    base::MutexLock lock(server->mu);
    f(*server);
  };
  // The lock is taken in aendern(), where the static analysis cannot connect it with this lambda,
  // so the analysis is switched off here.
  aendern([](Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s.hardwareOnline = true;
    s.treiber().statusesLocked()["z"].Online = true;
  });
  struct fall {
    const char* name;
    std::function<void(Server&)> f;
    // Whether the step must lead to a newly published list.
    bool neu;
  };
  // The cases build on each other and their order counts: the blank name, for instance, falls back
  // to the host changed two steps before.
  const std::vector<fall> faelle = {
      {"as set up", [](Server&) {}, true},
      {"nothing changed", [](Server&) {}, false},
      {"the host", [](Server& s) { s.project.Interfaces[0].Host = "127.0.0.9"; }, true},
      {"the port", [](Server& s) { s.project.Interfaces[0].Port = 21106; }, true},
      {"a blank name", [](Server& s) { s.project.Interfaces[0].Name = " "; }, true},
      {"the options",
       [](Server& s) {
         s.project.Interfaces[0].Options = json::Value(json::Value::Object{{"a", json::Value(2)}});
       },
       true},
      {"the capabilities", [](Server& s) { s.project.Interfaces[0].Capabilities = {"drive"}; },
       true},
      {"a second station",
       [](Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
         // Copied before the insert, which shifts the vector's elements. Going in at the front, it
         // also changes the position of the station already there.
         project::Interface y = s.project.Interfaces[0];
         y.ID = "y";
         s.project.Interfaces.insert(s.project.Interfaces.begin(), y);
         s.treiber().statusesLocked()["y"].Online = true;
       },
       true},
      {"nothing changed again", [](Server&) {}, false},
      {"offline", [](Server& s) { s.hardwareOnline = false; }, true},
  };
  int64_t st = 0;
  std::shared_ptr<const totmannListe> vorher;
  for (const fall& f : faelle) {
    aendern(f.f);
    // Two seconds per case, so that a refresh is due each time.
    st += 2 * kS;
    w.totmannSpiegelNachfuehren(st);
    const std::shared_ptr<const totmannListe> jetzt = w.totmann.spiegel.load();
    ASSERT_TRUE(jetzt) << f.name;
    // Compares pointers, not contents: the same pointer means nothing was published. `vorher`
    // starts as null, so the first list counts as new, and it keeps the old list alive, so a new
    // one cannot land at the same address.
    EXPECT_EQ(jetzt != vorher, f.neu) << f.name;
    vorher = jetzt;
    // What the mirror was built from before it was kept: every station anew.
    std::vector<project::Interface> frisch;
    {
      base::MutexLock lock(server->mu);
      frisch = server->melder().drivingInterfacesForCutLocked();
    }
    ASSERT_EQ(jetzt->size(), frisch.size()) << f.name;
    for (size_t i = 0; i < frisch.size(); ++i) {
      const totmannZiel& z = (*jetzt)[i];
      std::string name(base::trimSpace(frisch[i].Name));
      if (name.empty()) name = frisch[i].Host;
      const sirdal::driver::Device d = deviceFromInterface(frisch[i]);
      EXPECT_EQ(z.id, frisch[i].ID) << f.name;
      EXPECT_EQ(z.name, name) << f.name;
      // Options is held through a pointer and is dereferenced, so that its contents are compared
      // and not two addresses.
      EXPECT_TRUE(std::tie(z.dev.ID, z.dev.ProductID, z.dev.Host, z.dev.Port, z.dev.Firmware,
                           z.dev.Transport, z.dev.Capabilities, z.dev.RxWatchdog,
                           z.dev.RxWatchdogSec, *z.dev.Options) ==
                  std::tie(d.ID, d.ProductID, d.Host, d.Port, d.Firmware, d.Transport,
                           d.Capabilities, d.RxWatchdog, d.RxWatchdogSec, *d.Options))
          << f.name;
    }
  }
  // Offline gives an empty list, not a null one.
  EXPECT_TRUE(vorher->empty());
}

TEST_F(Wachen_, TheLocomotiveMirrorIsPublishedOnlyWhenItChanged) {
  bauen();
  Wachen& w = server->wachen();
  w.taktWachtSpiegelNachfuehren(1 * kS);
  const std::shared_ptr<const taktLokSpiegel> erst = w.taktWacht.loks.load();
  ASSERT_TRUE(erst);
  ASSERT_EQ(erst->loks.size(), 1u);
  EXPECT_EQ(erst->loks[0].addr, 3);
  EXPECT_EQ(erst->loks[0].zuege, std::vector<std::string>{"T"});

  // Two seconds on, the refresh is due and reads the project, but finds the same locomotives and
  // keeps the published mirror.
  w.taktWachtSpiegelNachfuehren(3 * kS);
  EXPECT_EQ(w.taktWacht.loks.load(), erst);

  auto aendern = [&](auto f) {
    base::MutexLock lock(server->mu);
    f(server->project);
  };
  aendern([](project::File& p) {
    p.Locos.push_back(lok("l5", 5));
    // The copy brings the placement along, so T2 and T3 are placed too. T2 shares l3 with T, while
    // T3 gets l5.
    project::Train t2 = p.Trains.front();
    t2.ID = "T2";
    project::Train t3 = t2;
    t3.ID = "T3";
    t3.Locos = {project::TrainVehicle{.ID = "l5"}};
    p.Trains.push_back(t2);
    p.Trains.push_back(t3);
  });
  // Within the second nothing is read.
  w.taktWachtSpiegelNachfuehren(3 * kS + 500 * kMs);
  EXPECT_EQ(w.taktWacht.loks.load(), erst);
  w.taktWachtSpiegelNachfuehren(5 * kS);
  const std::shared_ptr<const taktLokSpiegel> zwei = w.taktWacht.loks.load();
  ASSERT_NE(zwei, erst);
  // Three trains but two entries: l3 appears once and lists both trains that carry it.
  ASSERT_EQ(zwei->loks.size(), 2u);
  EXPECT_EQ(zwei->loks[0].zuege, (std::vector<std::string>{"T", "T2"}));
  EXPECT_EQ(zwei->loks[1].addr, 5);
  EXPECT_EQ(zwei->loks[1].zuege, std::vector<std::string>{"T3"});
  EXPECT_EQ(erst->loks.size(), 1u) << "a published mirror never changes";

  // With T and T2 off the track no placed train carries l3, so its entry goes and l5 moves up to
  // the front.
  aendern([](project::File& p) {
    p.Trains[0].Placement.reset();
    p.Trains[1].Placement.reset();
  });
  w.taktWachtSpiegelNachfuehren(7 * kS);
  const std::shared_ptr<const taktLokSpiegel> drei = w.taktWacht.loks.load();
  ASSERT_EQ(drei->loks.size(), 1u);
  EXPECT_EQ(drei->loks[0].addr, 5);
  EXPECT_EQ(drei->loks[0].zuege, std::vector<std::string>{"T3"});
  EXPECT_EQ(drei->loks, server->lok().placedLocoCmds());
}

TEST(StderrTeile, CauseAndTail) {
  project::testing::TempOrdner dir;
  const std::string pfad = dir.pfad() + "/log";
  {
    std::ofstream f(pfad);
    // An older crash text stands before the signal marker; the extract has to begin at the marker
    // and leave it out.
    f << "vorher\nterminate called (Sirdal)\nalt\n" << base::kSignalMarke << "11\n";
    for (int i = 0; i < 200; ++i) f << "zeile " << i << "\n";
  }
  bool gekuerzt = false;
  const std::vector<std::string> z = dateiEnde(pfad, 1 << 20, gekuerzt);
  EXPECT_FALSE(gekuerzt);
  const std::vector<std::string> u = stderrUrsache(z);
  // The marker and the 200 lines after it are cut to 80, counted from the marker on, so the cause
  // itself is kept.
  ASSERT_EQ(u.size(), 80u);
  EXPECT_EQ(u.front(), std::string(base::kSignalMarke) + "11");
  EXPECT_TRUE(stderrUrsache({"nichts", "hier"}).empty());

  {
    std::ofstream f(pfad);
    const std::string zeile(99, 'x');
    // Each line is 100 bytes with its newline, which makes the file just under 6 MiB.
    for (int i = 0; i < 6 * 1024 * 1024 / 100; ++i) f << zeile << "\n";
  }
  // 204800 bytes are 2048 such lines. None may come back as a fragment, which the length check on
  // each line shows.
  std::vector<std::string> ende = dateiEnde(pfad, 204800, gekuerzt);
  EXPECT_TRUE(gekuerzt);
  for (const std::string& l : ende) EXPECT_EQ(l.size(), 99u);
  ende = letzteZeilen(std::move(ende), 400);
  EXPECT_EQ(ende.size(), 400u);
  // A missing file gives no lines instead of an error.
  EXPECT_TRUE(dateiEnde(dir.pfad() + "/fehlt", 100, gekuerzt).empty());
}

}  // namespace
}  // namespace talvor::server
