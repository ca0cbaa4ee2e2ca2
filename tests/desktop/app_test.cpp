// The window's bound object against a fake shell and a real serving host.
#include "desktop/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/net/errors.h"
#include "desktop/umfeld.h"
#include "server/sirdal/betrieb.h"

namespace talvor::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Stands in for the window: each call but the screen query is written down as one line of text,
// which the tests compare. The log is locked and beendet is atomic because the host and the script
// calls can reach the shell from other threads.
class FalscheSchale : public Schale {
 public:
  void setzeGroesse(int b, int h) override {
    log("groesse " + std::to_string(b) + "x" + std::to_string(h));
  }
  void setzeMindestgroesse(int b, int h) override {
    log("min " + std::to_string(b) + "x" + std::to_string(h));
  }
  void zentrieren() override { log("zentriert"); }
  void zeigen() override { log("gezeigt"); }
  base::Result<std::vector<Bildschirm>> bildschirme() override { return schirme; }
  base::Result<std::string> dateiOeffnen(const OeffnenDialog& d) override {
    std::string f;
    for (const DateiFilter& x : d.filter) f += x.name + "=" + x.muster + ";";
    log("oeffnen " + d.titel + " " + f);
    return std::string();
  }
  base::Result<std::string> dateiSpeichern(const SpeichernDialog& d) override {
    log("speichern " + d.dateiname);
    return speicherPfad;
  }
  void beenden() override {
    // The line is logged before the flag is set, so a test that sees beendet also finds the line.
    log("beendet");
    beendet = true;
  }
  std::vector<std::string> protokoll() {
    std::lock_guard lock(mu_);
    return log_;
  }
  void leeren() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

  std::vector<Bildschirm> schirme{{.hoehe = 1080, .logischeHoehe = 900, .aktuell = true}};
  // Empty acts as a cancelled save dialog; a test sets a path to act as the user's choice.
  std::string speicherPfad;
  std::atomic<bool> beendet{false};

 private:
  void log(std::string z) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(z));
  }
  std::mutex mu_;
  std::vector<std::string> log_;
};

// Gives each test its own serving host. The App is a local of the test body, so it is gone before
// TearDown closes the host it was built on.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = test::echterHost();
    ASSERT_TRUE(host->Owned());
  }
  void TearDown() override { test::schliessen(*host); }
  std::unique_ptr<sirdalhost::Host> host;
  FalscheSchale schale;
  std::vector<std::string> geoeffnet;
};

TEST_F(AppTest, TheAdvancedHeightFollowsTheCurrentScreen) {
  App app(*host, {});
  EXPECT_EQ(app.advancedHoeheFuerBildschirm(), 860);  // no window yet
  app.startup(base::Context::background(), schale);
  struct Fall {
    std::vector<Bildschirm> schirme;
    int hoehe;
  };
  // The expected heights are the current screen's height less 64, held between 520 and 860: 1080
  // gives 1016 and is cut to 860, 768 gives 704, and 540 gives 476 and is raised to 520. A logical
  // height wins over the plain one, so 700 gives 636 despite 2000. Without a current screen the
  // result is 860.
  for (const Fall& f :
       {Fall{{{.hoehe = 1080, .aktuell = true}}, 860}, Fall{{{.hoehe = 768, .aktuell = true}}, 704},
        Fall{{{.hoehe = 600, .aktuell = true}}, 536}, Fall{{{.hoehe = 540, .aktuell = true}}, 520},
        Fall{{{.hoehe = 2000, .logischeHoehe = 700, .aktuell = true}}, 636},
        Fall{{{.hoehe = 768}}, 860}, Fall{{}, 860}}) {
    schale.schirme = f.schirme;
    EXPECT_EQ(app.advancedHoeheFuerBildschirm(), f.hoehe);
  }
}

TEST_F(AppTest, TheModesSizeTheWindowOnlyOnceItExists) {
  App app(*host, {});
  // Before startup there is no shell to call, so both calls must pass without effect.
  app.SetAdvancedMode(true);
  app.Quit();
  EXPECT_TRUE(schale.protokoll().empty());
  app.startup(base::Context::background(), schale);
  app.SetAdvancedMode(true);
  app.SetAdvancedMode(false);
  // The fake screen's logical height of 900 less 64 gives 836. The minimum comes before the size,
  // so that going back to 620 wide is not held up by the old minimum of 820.
  EXPECT_THAT(schale.protokoll(), ElementsAre("min 820x836", "groesse 980x836", "zentriert",
                                              "min 560x520", "groesse 620x610", "zentriert"));
}

TEST_F(AppTest, OpeningWaitsForTheServer) {
  AppUmgebung u;
  u.oeffneNachWahl = [this](const std::string& a) {
    geoeffnet.push_back(a);
    return base::Result<void>{};
  };
  App app(*host, u);
  ASSERT_TRUE(app.OpenTALVOR());
  ASSERT_TRUE(app.OpenTALVORSystem());
  EXPECT_THAT(geoeffnet, ElementsAre(host->URL(), host->URL() + "/?tab=system"));

  // From here each request of the service fails, which stands for a server that is down; the App
  // built next takes the changed environment.
  u.service.abrufer =
      [](const base::Context&,
         const sirdalhost::LokaleAnfrage&) -> base::Result<sirdalhost::LokaleAntwort> {
    return base::fail(base::Error("dial tcp 127.0.0.1:1: connect: connection refused"));
  };
  App unten(*host, u);
  base::Result<void> r = unten.OpenTALVOR();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("Die Oberfläche kann noch nicht geöffnet werden — der Sirdal ist nicht "
                         "bereit: das Programm ist nicht erreichbar: "));
  // Still the two addresses from the first App: a failed readiness check opens nothing.
  EXPECT_EQ(geoeffnet.size(), 2u);
}

TEST_F(AppTest, TheReportIsSavedWhereTheUserChose) {
  std::filesystem::path ordner = std::filesystem::path(::testing::TempDir()) / "app_bericht";
  // Clears what an earlier run left, as the check for an empty folder depends on it.
  std::filesystem::remove_all(ordner);
  std::filesystem::create_directories(ordner);
  AppUmgebung u;
  // 3723 seconds past midnight is 01:02:03 in UTC; the offset of 3600 seconds makes it 02:02:03,
  // which the proposed file name carries as 020203.
  u.ortszeit = [] { return base::Time::fromUnix(1767225600 + 3723, 0, 3600); };
  App app(*host, u);
  app.startup(base::Context::background(), schale);
  // A cancelled dialog is no error: the result is an empty path, and no file is written.
  base::Result<std::string> abgebrochen = app.CreateSupportPackage();
  ASSERT_TRUE(abgebrochen);
  EXPECT_EQ(*abgebrochen, "");
  EXPECT_TRUE(std::filesystem::is_empty(ordner));
  EXPECT_EQ(schale.protokoll().back(), "speichern Dravo-Talvor-Diagnose-20260101-020203.json");

  schale.speicherPfad = (ordner / "d.json").string();
  base::Result<std::string> pfad = app.CreateSupportPackage();
  ASSERT_TRUE(pfad);
  EXPECT_EQ(*pfad, schale.speicherPfad);
  struct stat st {};
  ASSERT_EQ(::stat(pfad->c_str(), &st), 0);
  // The report may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream datei(*pfad);
  std::string anfang;
  std::getline(datei, anfang);
  EXPECT_EQ(anfang, "{");
}

// The window must show the mode that really holds, so the answer carries what wahl reads back, not
// the requested "browser", together with the error.
TEST_F(AppTest, AFailedModeSaveReturnsTheModeAsReadBack) {
  AppUmgebung u;
  u.wahl = [] { return std::string("fenster"); };
  u.waehlen = [](std::string_view) { return base::Result<void>(base::fail("Platte voll")); };
  App app(*host, u);
  auto [modus, fehler] = app.SetTalvorOeffnenModus("browser");
  EXPECT_EQ(modus, "fenster");
  ASSERT_TRUE(fehler);
  EXPECT_EQ(fehler->message(), "Einstellung konnte nicht gespeichert werden: Platte voll");
}

TEST_F(AppTest, TheStartupHooksConnectWindowAndHost) {
  App app(*host, {});
  app.startup(base::Context::background(), schale);
  // The file picker of the server goes to the window's dialog with the catch-all filter last.
  server::SirdalBetrieb::FilePicker picker = host->kern()->sirdal().nativeFilePicker();
  ASSERT_TRUE(picker);
  (void)picker("Firmware-Datei wählen", "Firmware (*.hex *.bin)", "*.hex;*.bin");
  // The fake dialog returns an empty path, so only the request counts: the caller's filter keeps
  // its place and the catch-all follows it.
  EXPECT_EQ(schale.protokoll().back(),
            "oeffnen Firmware-Datei wählen Firmware (*.hex *.bin)=*.hex;*.bin;Alle Dateien "
            "(*.*)=*.*;");
  base::Result<sirdalhost::LokaleAntwort> vor = sirdalhost::lokalAbrufen(
      {.methode = "POST", .url = host->URL() + "/api/sirdal/fenster-vorholen"});
  ASSERT_TRUE(vor);
  EXPECT_EQ(vor->status, 204);
  // Checked right after the reply without waiting, so the window must have been shown before the
  // server answers.
  EXPECT_EQ(schale.protokoll().back(), "gezeigt");
  // A shutdown request ends the window's loop.
  host->requestShutdown();
  // The request reaches the shell from another thread, so the test polls for up to 500 times 10
  // ms, or five seconds, and stops early once the flag is set.
  for (int i = 0; i < 500 && !schale.beendet; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(schale.beendet);
  app.shutdown();
}

TEST_F(AppTest, ScriptCallsRunBesideTheLoopAFewAtATime) {
  // Nothing is ever sent on this channel; closing it wakes all the held calls at once.
  base::Chan<base::Unit> los = base::Chan<base::Unit>::make(0);
  AppUmgebung u;
  u.service.abrufer = [los](const base::Context& ctx, const sirdalhost::LokaleAnfrage& a) {
    // Held until the test lets go, so that the calls stay running.
    base::select(base::recvCase(los), base::recvCase(ctx.done()));
    return sirdalhost::lokalAbrufen(a, ctx);
  };
  u.oeffneNachWahl = [](const std::string&) { return base::Result<void>{}; };
  App app(*host, u);
  std::mutex mu;
  std::vector<std::string> antworten;
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(8);
  // Runs on the threads of the calls. The lock is dropped before the signal, so the test can read
  // the answers as soon as it has received one.
  auto merken = [&](base::Result<std::string> r) {
    {
      std::lock_guard lock(mu);
      antworten.push_back(r ? *r : "Fehler: " + r.error().message());
    }
    fertig.send(base::Unit{});
  };
  // These calls take up each permitted place and stay held, so the one after them must be refused,
  // and its answer is the first to arrive.
  for (int i = 0; i < kGleichzeitigeAufrufe; ++i) app.aufruf("OpenTALVOR", "[]", merken);
  app.aufruf("OpenTALVOR", "[]", merken);
  (void)fertig.recv();
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(antworten.size(), 1u);
    EXPECT_THAT(antworten[0], StartsWith("Fehler: Zu viele gleichzeitige Aufrufe"));
  }
  los.close();
  // Waits for each held call, since merken refers to locals of this test that must outlive it.
  for (int i = 0; i < kGleichzeitigeAufrufe; ++i) (void)fertig.recv();
  std::lock_guard lock(mu);
  // A call without a result value answers with the JSON text null.
  EXPECT_EQ(std::count(antworten.begin(), antworten.end(), "null"), kGleichzeitigeAufrufe);

  // Runs the call directly, without the limit's callback; empty arguments are accepted, and the
  // text comes back as a quoted JSON string.
  base::Result<std::string> modus = app.ausfuehren("TalvorOeffnenModus", "");
  ASSERT_TRUE(modus);
  EXPECT_EQ(*modus, "\"fenster\"");
  EXPECT_FALSE(app.ausfuehren("Unsinn", "[]"));
}

}  // namespace
}  // namespace talvor::desktop
