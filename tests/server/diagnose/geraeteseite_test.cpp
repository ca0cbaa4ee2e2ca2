// The device's own health around a break: the pure steps with the numbers that matter, and the
// readings against a small health server on loopback that the interface's host names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/http/response_writer.h"
#include "server/diagnose/diagnose.h"
#include "server/http_anfrage.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace drv = sirdal::driver;

// Text that is no valid JSON fails the test here, with the text in the message.
json::Value bericht(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

TEST(GeraeteSeite, TheFirmwareDecidesWhetherTheDeviceReportsItsHealth) {
  struct Fall {
    bool nv;
    const char* host;
    const char* fw;
    bool moeglich;
  };
  // The device must be an NV one with a host that is not blank. Firmware counts as a number, since
  // "12.1" would sort before "7.0" as text. A leading "v" is skipped, an empty version passes, and
  // a number too large for 64 bits counts as new enough.
  for (const Fall& f : {Fall{false, "10.0.0.1", "7.0", false}, Fall{true, "10.0.0.1", "6.4", false},
                        Fall{true, "  ", "7.0", false}, Fall{true, "10.0.0.1", "7.0", true},
                        Fall{true, "10.0.0.1", "12.1", true}, Fall{true, "10.0.0.1", "", true},
                        Fall{true, "10.0.0.1", "v6.9.1", false},
                        Fall{true, "10.0.0.1", "99999999999999999999", true}}) {
    project::Interface itf;
    itf.IsNV = f.nv;
    itf.Host = f.host;
    itf.Firmware = f.fw;
    EXPECT_EQ(geraeteDiagnoseMoeglich(itf), f.moeglich) << f.fw << " " << f.nv;
  }
}

TEST(GeraeteSeite, TheReportIsFlattenedAndComparedWithoutTheValuesThatMoveOnTheirOwn) {
  const geraeteWerte vorher = geraeteDiagnoseKern(bericht(
      R"({"product":"S88-NV","heapFree":1000,"crashes":{"wdt":0,"liste":[1]},"eth":{"link":true,"ip":"1","x":{"y":1},"n":null},"fremd":5})"));
  // The five are product, heapFree, crashes.wdt, eth.link and eth.ip. One level of nesting becomes
  // a dotted key; deeper objects, lists, null and unknown top-level names are left out.
  EXPECT_EQ(vorher.size(), 5u);
  EXPECT_TRUE(vorher.contains("eth.link"));
  EXPECT_FALSE(vorher.contains("eth.x"));
  EXPECT_FALSE(vorher.contains("eth.n"));
  EXPECT_FALSE(vorher.contains("crashes.liste"));
  EXPECT_FALSE(vorher.contains("fremd"));
  const geraeteWerte nachher = geraeteDiagnoseKern(
      bericht(R"({"product":"S88-NV","heapFree":800,"crashes":{"wdt":1},"eth":{"link":false}})"));
  const json::Map<std::string, double> d = geraeteDifferenz(vorher, nachher);
  // heapFree fell by 200 but changes by itself in normal running, so it is not reported. The
  // changed eth.link is no number, which leaves crashes.wdt with 1 - 0 = 1.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.at("crashes.wdt"), 1);
}

TEST(GeraeteSeite, TheDevicesCloseTimeFollowsFromItsUptime) {
  const base::Time um = *zeitLokalLesen("2026-01-05 10:00:05");
  struct Fall {
    double close;
    const char* erwartet;
  };
  // An uptime of 5000 ms at 10:00:05 puts the device's start at 10:00:00, so a close at 3000 ms
  // was at 10:00:03. 0 means no close, and 6000 lies beyond the uptime and gives no time. A close
  // at exactly the uptime is still valid.
  for (const Fall& f :
       {Fall{3000, "10:00:03"}, Fall{0, ""}, Fall{6000, ""}, Fall{5000, "10:00:05"}}) {
    geraeteWerte w;
    w["uptimeMs"] = json::Value(5000.0);
    w["dravoTransport.lastCloseMs"] = json::Value(f.close);
    w["dravoTransport.lastCloseReason"] = json::Value("rst");
    // The blanks around the host must not reach the source address. Without a baseline both the
    // earlier values and the difference stay empty.
    const GeraeteSeite g = geraeteSeiteBauen(" 10.0.0.1 ", {}, {}, false, std::nullopt, um, w);
    EXPECT_EQ(g.LetzterCloseUm, f.erwartet) << f.close;
    EXPECT_EQ(g.LetzterCloseGrund, "rst");
    EXPECT_EQ(g.Quelle, "http://10.0.0.1/api/health");
    EXPECT_EQ(g.NachherUm, "2026-01-05 10:00:05");
    EXPECT_TRUE(g.Vorher.empty());
    EXPECT_TRUE(g.Differenz.empty());
  }
}

// The device's health server: answers "/api/health" with the scripted status and body, after
// the scripted delay.
class Gesundheit {
 public:
  Gesundheit() {
    http_.starten([this](http::ResponseWriter& w, http::Request& r) {
      // Counts every request before its answer, whatever the path, so the tests can also prove
      // that none was made.
      ++anfragen;
      int status = 200;
      std::string body;
      base::Duration warten{};
      {
        // Copies the script under the lock and sleeps outside it, so that setzen() never waits for
        // a slow answer. A request already running keeps the answer it began with.
        std::lock_guard lock(mu_);
        status = status_;
        body = body_;
        warten = warten_;
      }
      if (warten > base::Duration::zero()) std::this_thread::sleep_for(warten);
      // Any other path gets a 404, so a reading from the wrong address shows up as an error.
      if (r.url.path != "/api/health") status = 404;
      w.header().set("Content-Type", "application/json");
      w.writeHeader(status);
      (void)w.write(body);
    });
  }
  void setzen(int status, std::string body, base::Duration warten = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    warten_ = warten;
  }
  const std::string& host() const { return http_.adresse(); }
  void beenden() { http_.beenden(); }

  // Atomic because the server counts in its own thread while the test reads.
  std::atomic<int> anfragen{0};

 private:
  EchterHttpServer http_;
  std::mutex mu_;
  int status_ = 200;
  // Unless a test sets something else, this report is the baseline.
  std::string body_ = R"({"uptimeMs":5000,"heapFree":1000,"crashes":{"wdt":0}})";
  base::Duration warten_{};
};

class GeraeteSeiteEcht : public ::testing::Test {
 protected:
  // Unlike the records' tests this one runs on real time, as the readings go over real HTTP. Only
  // HOME is set in the environment, which keeps the records' file in the temporary folder.
  void SetUp() override {
    const std::string h = heim.pfad();
    s = std::make_unique<Server>(
        "1.0.2", "127.0.0.1:0", "token",
        stilleUmgebung([h](std::string_view n) { return n == "HOME" ? h : std::string(); }));
  }
  void TearDown() override { s->stop(); }
  void einrichten(bool nv, const std::string& fw) {
    project::Interface itf = project::testing::itf("nv", "S88");
    itf.IsNV = nv;
    itf.Host = geraet.host();
    itf.Firmware = fw;
    // The server reads the interfaces from its own threads, so they are replaced under its lock.
    base::MutexLock lock(s->mu);
    s->project.Interfaces = {itf};
  }
  verbindungsAkten& akten() { return *s->diagnose().akten(); }
  // Returns the record as first filed. The device side is added to the stored one later, which is
  // why the tests look it up again by number through mitSeite().
  VerbindungsAkte abbruch() {
    return akten().verbindungBeendet("nv", "melder", true, false, drv::StreamEnde{.Weg = "eof"});
  }
  // The record once its device side came (or after 6 s without).
  VerbindungsAkte mitSeite(int64_t nummer) {
    const auto bis = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < bis) {
      std::optional<VerbindungsAkte> a = akten().akte("nv", nummer);
      if (a && a->Geraeteseite) return *a;
      std::this_thread::sleep_for(20ms);
    }
    // After the time limit the record comes back without its device side, and the caller's
    // assertion reports that.
    return akten().akte("nv", nummer).value_or(VerbindungsAkte{});
  }
  void warteAufAnfragen(int n) {
    const auto bis = std::chrono::steady_clock::now() + 5s;
    while (geraet.anfragen < n && std::chrono::steady_clock::now() < bis)
      std::this_thread::sleep_for(10ms);
    // The baseline is stored right after the answer.
    std::this_thread::sleep_for(100ms);
  }

  project::testing::TempOrdner heim;
  Gesundheit geraet;
  std::unique_ptr<Server> s;
};

TEST_F(GeraeteSeiteEcht, ABaselineAndTheReadingAfterTheBreakMakeTheDeviceSide) {
  einrichten(true, "7.0");
  akten().verbindungBegonnen("nv");
  // The baseline has to be stored before the script changes, or it would already hold the new
  // values.
  warteAufAnfragen(1);
  geraet.setzen(200, R"({"uptimeMs":9000,"heapFree":800,"crashes":{"wdt":1}})");
  const VerbindungsAkte a = mitSeite(abbruch().Nummer);
  ASSERT_TRUE(a.Geraeteseite);
  const GeraeteSeite& g = *a.Geraeteseite;
  EXPECT_EQ(g.Quelle, "http://" + geraet.host() + "/api/health");
  EXPECT_EQ(g.Vorher.at("heapFree"), json::Value(1000.0));
  EXPECT_EQ(g.Nachher.at("heapFree"), json::Value(800.0));
  // Only the crash counter counts as a difference, although heapFree is present in both readings
  // with different values.
  ASSERT_EQ(g.Differenz.size(), 1u);
  EXPECT_EQ(g.Differenz.at("crashes.wdt"), 1);
  EXPECT_FALSE(g.VorherUm.empty());
  EXPECT_EQ(g.Fehler, "");
  // One request for the baseline and one after the break, without any repeat.
  EXPECT_EQ(geraet.anfragen, 2);
}

TEST_F(GeraeteSeiteEcht, ADeviceWithoutTheReportIsNeverAsked) {
  // Each pair breaks one condition: a device that is no NV one, and firmware that is too old.
  for (auto [nv, fw] : {std::pair{false, "7.0"}, std::pair{true, "6.4"}}) {
    einrichten(nv, fw);
    akten().verbindungBegonnen("nv");
    const int64_t n = abbruch().Nummer;
    // A reading runs in the background, so the test has to give an unwanted one time to arrive
    // before it can say there was none.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(akten().akte("nv", n)->Geraeteseite) << fw;
  }
  EXPECT_EQ(geraet.anfragen, 0);
}

TEST_F(GeraeteSeiteEcht, ALateBaselineOfAnEndedConnectionIsDropped) {
  einrichten(true, "");
  // The break follows at once while the baseline's answer still takes 800 ms, so the answer
  // arrives after the connection has ended. The second reading is just as slow but is kept.
  geraet.setzen(200, R"({"uptimeMs":5000})", 800ms);
  akten().verbindungBegonnen("nv");
  const VerbindungsAkte a = mitSeite(abbruch().Nummer);
  ASSERT_TRUE(a.Geraeteseite);
  // Values read after the break must not pass as the state before it, so the baseline stays empty
  // instead.
  EXPECT_TRUE(a.Geraeteseite->Vorher.empty());
  EXPECT_TRUE(a.Geraeteseite->VorherUm.empty());
  EXPECT_FALSE(a.Geraeteseite->Nachher.empty());
}

TEST_F(GeraeteSeiteEcht, AnUnreadableDeviceLeavesItsErrorBesideTheBaseline) {
  einrichten(true, "12.1");
  akten().verbindungBegonnen("nv");
  warteAufAnfragen(1);
  // The device vanishes between the two readings: the baseline is already stored, and only the
  // reading after the break fails.
  geraet.beenden();
  const VerbindungsAkte weg = mitSeite(abbruch().Nummer);
  ASSERT_TRUE(weg.Geraeteseite);
  EXPECT_THAT(weg.Geraeteseite->Fehler, StartsWith("Geräte-Diagnose nicht lesbar: "));
  EXPECT_FALSE(weg.Geraeteseite->Vorher.empty());
  EXPECT_TRUE(weg.Geraeteseite->Nachher.empty());
  EXPECT_EQ(weg.Geraeteseite->Quelle, "http://" + geraet.host() + "/api/health");
}

TEST_F(GeraeteSeiteEcht, AFailedOrOversizedReportIsAnError) {
  einrichten(true, "7.0");
  // The body is valid JSON, so it is the status alone that makes this an error.
  geraet.setzen(500, "{}");
  const VerbindungsAkte a = mitSeite(abbruch().Nummer);
  ASSERT_TRUE(a.Geraeteseite);
  EXPECT_EQ(a.Geraeteseite->Fehler, "Geräte-Diagnose nicht lesbar: HTTP 500");

  // The frame around the filling takes 8 characters, so the whole body has exactly n bytes.
  auto mitGroesse = [](size_t n) { return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}"; };
  geraet.setzen(200, mitGroesse(98304));
  EXPECT_TRUE(geraeteDiagnoseHolen(geraet.host(), base::realClock()));
  // One byte above the largest accepted body, 98304 bytes, the same kind of report is refused as
  // not being JSON.
  geraet.setzen(200, mitGroesse(98305));
  base::Result<geraeteDiagnoseStand> zuGross =
      geraeteDiagnoseHolen(geraet.host(), base::realClock());
  ASSERT_FALSE(zuGross);
  EXPECT_THAT(zuGross.error().message(), StartsWith("keine JSON-Antwort: "));
  // Valid JSON, but a list: the report has to be an object.
  geraet.setzen(200, "[1]");
  ASSERT_FALSE(geraeteDiagnoseHolen(geraet.host(), base::realClock()));
}

}  // namespace
}  // namespace talvor::server
