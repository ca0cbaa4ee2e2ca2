// The built program as its users start it: real processes on real sockets of 127.0.0.1, the
// configuration folder in a temporary folder, standard error into a file (not a terminal).
#include "sirdalhost/programm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "project/container.h"
#include "project/ordner.h"
#include "server/projekt/lauf.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class ProgrammTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string vorlage = (fs::temp_directory_path() / "sirdal-programm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    konfig_ = vorlage;
  }
  void TearDown() override { fs::remove_all(konfig_); }
  fs::path log() const { return konfig_ / "Dravo-TALVOR" / "sirdal-stderr.log"; }

  fs::path konfig_;
};

TEST_F(ProgrammTest, HelpAndOptionsNotUnderstoodEndBeforeAnythingIsTouched) {
  // The program's home and configuration folder stay empty; its output lies beside them.
  const fs::path heim = konfig_ / "heim";
  fs::create_directories(heim);
  struct Fall {
    std::vector<std::string> argumente;
    int status;
    std::string fehler;  // the first line on standard error; none for help
  };
  const Fall faelle[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--port", "7061", "-help"}, 0, ""},
      {{"--verbose"}, 2, "sirdal: unbekannte Option: --verbose"},
      {{"--addr=127.0.0.1:7061", "projekt.json"}, 2, "sirdal: unbekannte Option: projekt.json"},
      {{"--port"}, 2, "sirdal: Option --port braucht einen Wert"},
  };
  int n = 0;
  for (const Fall& f : faelle) {
    const std::string nr = std::to_string(n++);
    Programm p(heim, f.argumente, {}, SIRDAL_PROGRAMM, (konfig_ / ("aus" + nr)).string(),
               (konfig_ / ("fehler" + nr)).string());
    EXPECT_EQ(p.warten(std::chrono::seconds(10)), f.status) << f.argumente[0];
    const std::string hilfe = f.status == 0 ? p.ausgabe() : p.fehler();
    EXPECT_THAT(hilfe, HasSubstr("  --addr ADRESSE")) << f.argumente[0];
    EXPECT_THAT(hilfe, HasSubstr("  --port PORT")) << f.argumente[0];
    if (f.status == 0) {
      EXPECT_THAT(hilfe, StartsWith("Aufruf: sirdal [Optionen]\n"));
      EXPECT_EQ(p.fehler(), "");
    } else {
      EXPECT_THAT(hilfe, StartsWith(f.fehler + "\n\nAufruf: sirdal"));
      EXPECT_EQ(p.ausgabe(), "");
    }
    EXPECT_TRUE(fs::is_empty(heim)) << f.argumente[0];
  }
}

TEST_F(ProgrammTest, ListensOnAllAddressesServesTheWebFilesAndEndsOnSigterm) {
  // A previous run's log is kept beside the new one.
  fs::create_directories(log().parent_path());
  std::ofstream(log()) << "voriger Lauf\n";

  std::string port = freierPort();
  Programm p(konfig_, {"--port", port});
  base::Result<LokaleAntwort> ping = p.bereit(port);
  ASSERT_TRUE(ping) << ping.error().message() << p.ausgabe();
  EXPECT_THAT(ping->koerper, HasSubstr("\"httpAddr\":\"0.0.0.0:" + port + "\""));

  std::string basis = "http://127.0.0.1:" + port;
  base::Result<LokaleAntwort> seite = abrufen(basis + "/", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->status, 200);
  EXPECT_EQ(seite->kopf.get("Content-Encoding"), "gzip");
  EXPECT_EQ(seite->kopf.get("Vary"), "Accept-Encoding");
  EXPECT_EQ(seite->kopf.get("Cache-Control"), "no-cache");
  std::string etag = seite->kopf.get("ETag");
  EXPECT_THAT(etag, testing::MatchesRegex("\"[0-9a-f]{32}-gz\""));
  ASSERT_GE(seite->koerper.size(), 2u);
  EXPECT_EQ(seite->koerper.substr(0, 2), "\x1f\x8b");
  base::Result<LokaleAntwort> wieder =
      abrufen(basis + "/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
  ASSERT_TRUE(wieder);
  EXPECT_EQ(wieder->status, 304);
  EXPECT_EQ(wieder->koerper, "");

  // The admin token lives in the program's memory only: without it the list is refused.
  base::Result<LokaleAntwort> sitzungen = abrufen(basis + "/api/sirdal/sessions");
  ASSERT_TRUE(sitzungen);
  EXPECT_EQ(sitzungen->status, 401);
  EXPECT_EQ(sitzungen->koerper,
            "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich.\n");

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(std::chrono::seconds(5)), 0) << p.ausgabe();
  EXPECT_FALSE(abrufen(basis + "/api/sirdal/ping"));

  std::string inhalt = lies(log());
  EXPECT_THAT(inhalt, testing::MatchesRegex("=== Dravo-Talvor Sirdal gestartet "
                                            "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                            " \\(PID [0-9]+\\) ===\n(.|\n)*"));
  EXPECT_THAT(inhalt, HasSubstr(" Ausgabe dieses Laufs: " + log().string() +
                                " (der vorige Lauf liegt daneben als .1)\n"));
  EXPECT_EQ(lies(log().string() + ".1"), "voriger Lauf\n");
  // Standard output (not redirected) says where to open the program and where its output goes.
  EXPECT_THAT(p.ausgabe(), HasSubstr("Dravo-Talvor läuft: im Browser " + basis +
                                     " öffnen.\nAusgabe dieses Laufs: " + log().string() + "\n"));
}

// Bound to one address, the program names that one wherever it says where it is reached.
TEST_F(ProgrammTest, ListeningOnOneAddressItNamesThatAddress) {
  const std::string port = freierPort();
  const std::string adresse = "127.0.0.7:" + port;
  Programm p(konfig_, {"--addr", adresse});
  ASSERT_TRUE(bis([&] { return abrufen("http://" + adresse + "/api/sirdal/ping").has_value(); },
                  60s))
      << p.ausgabe();
  EXPECT_THAT(p.ausgabe(), HasSubstr("im Browser http://" + adresse + " öffnen."));
  ASSERT_TRUE(bis([&] { return lies(log()).find("unter http://" + adresse) != std::string::npos; },
                  10s))
      << lies(log());
  EXPECT_THAT(lies(log()), HasSubstr("läuft als Server unter http://" + adresse + "."));
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(std::chrono::seconds(30)), 0);
}

TEST_F(ProgrammTest, AnUnusablePortIsReportedAndTheNextSourceDecides) {
  // The start-up reads this computer's LAN-access choice.
  fs::create_directories(log().parent_path());
  std::ofstream(log().parent_path() / "network.json") << R"({"version": 1, "autoStart": false})";
  std::string port = freierPort();
  Programm p(konfig_, {"--port", "80"}, {"DRAVO_SIRDAL_PORT=" + port});
  base::Result<LokaleAntwort> ping = p.bereit(port);
  ASSERT_TRUE(ping) << p.ausgabe() << lies(log());
  EXPECT_THAT(ping->koerper, HasSubstr("\"httpAddr\":\"0.0.0.0:" + port + "\""));
  base::Result<LokaleAntwort> zustand = abrufen("http://127.0.0.1:" + port + "/api/state");
  ASSERT_TRUE(zustand);
  EXPECT_EQ(zustand->status, 200);
  EXPECT_THAT(zustand->koerper,
              HasSubstr(R"("networkAccess":{"enabled":false,"autoStart":false,)"));
  EXPECT_THAT(lies(log()),
              HasSubstr(" Sirdal-Adresse: --port 80 ist unbrauchbar (unter 1024 — dafür bräuchte "
                        "der Sirdal Sonderrechte) — es gilt der Standard 0.0.0.0:7061\n"));
  p.signal(SIGINT);
  EXPECT_EQ(p.warten(std::chrono::seconds(5)), 0);
}

TEST_F(ProgrammTest, APortHeldByAnotherProgramNamesTheHolder) {
  // This test process holds the port and never answers. A start that does not serve leaves
  // the crash log alone: the holder may be a running instance that is too busy to answer.
  fs::create_directories(log().parent_path());
  std::ofstream(log()) << "laufender Sirdal\n";
  base::Result<net::ListenerPtr> belegt = net::listen("0.0.0.0:0");
  ASSERT_TRUE(belegt);
  std::string port = std::to_string((*belegt)->addr().port);
  Programm p(konfig_, {"--port=" + port});
  EXPECT_EQ(p.warten(std::chrono::seconds(10)), 1);
  EXPECT_EQ(lies(log()), "laufender Sirdal\n");
  EXPECT_FALSE(fs::exists(log().string() + ".1"));
  std::string inhalt = p.ausgabe();
  EXPECT_THAT(inhalt, HasSubstr(" Der Port 0.0.0.0:" + port + " ist belegt: listen tcp 0.0.0.0:" +
                                port + ": bind: address already in use\n\nDort lauscht bereits: "));
  EXPECT_THAT(inhalt, HasSubstr("(PID " + std::to_string(::getpid()) + ")."));
}

TEST_F(ProgrammTest, ASecondStartAsksTheFirstAndEndsWhileTheFirstServes) {
  std::string port = freierPort();
  Programm erster(konfig_, {"--port", port});
  ASSERT_TRUE(erster.bereit(port)) << erster.ausgabe();
  std::string basis = "http://127.0.0.1:" + port;
  base::Result<LokaleAntwort> zustand = abrufen(basis + "/api/state");
  ASSERT_TRUE(zustand);
  ASSERT_EQ(zustand->status, 200) << "a second start knows the first by its state answer";

  fs::path zweiteKonfig = konfig_ / "zweiter";
  fs::create_directories(zweiteKonfig);
  Programm zweiter(zweiteKonfig, {"--port", port});
  EXPECT_EQ(zweiter.warten(std::chrono::seconds(10)), 0);
  // A start that does not serve keeps its standard error and makes no crash log.
  EXPECT_THAT(zweiter.ausgabe(), HasSubstr(" Dravo-Talvor laeuft bereits unter " + basis));
  EXPECT_FALSE(fs::exists(zweiteKonfig / "Dravo-TALVOR" / "sirdal-stderr.log"));
  EXPECT_THAT(lies(log()), testing::Not(HasSubstr("POST /api/sirdal/fenster-vorholen")))
      << "the request log stands inside the host's wrapper";

  base::Result<LokaleAntwort> ping = abrufen(basis + "/api/sirdal/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  erster.signal(SIGTERM);
  EXPECT_EQ(erster.warten(std::chrono::seconds(5)), 0);
}

TEST_F(ProgrammTest, PinsPostedAreThereAfterARestartWhateverEndedTheRun) {
  // SIGTERM takes the program's own way out (which may take seconds on a loaded sanitizer build);
  // kill -9 leaves only what the delayed save wrote, so it comes once the pin is in the file (a
  // busy disk may hold the save up for seconds).
  const std::string datei = project::DefaultPath([&](std::string_view name) {
    return name == "XDG_CONFIG_HOME" || name == "HOME" ? konfig_.string() : std::string();
  });
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const std::string id = "pin-" + std::to_string(signal);
    std::string port = freierPort();
    {
      Programm p(konfig_, {"--port", port});
      ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
      base::Result<LokaleAntwort> a = senden("http://127.0.0.1:" + port + "/api/pins",
                                             R"({"seq":0,"pins":[{"id":")" + id + R"("}]})");
      ASSERT_TRUE(a);
      ASSERT_EQ(a->status, 200) << a->koerper;
      EXPECT_EQ(a->koerper, "{\"ok\":true,\"count\":1,\"seq\":1}\n");
      if (signal == SIGKILL) {
        auto gesichert = [&] {
          base::Result<project::File> f = project::Load(datei);
          return f && f->Pins.size() == 1 && f->Pins[0].find("id") &&
                 f->Pins[0].find("id")->asString() == id;
        };
        const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gesichert() && std::chrono::steady_clock::now() < frist)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(gesichert()) << "the delayed save never wrote the pin";
      }
      p.signal(signal);
      EXPECT_EQ(p.warten(std::chrono::seconds(30)), signal == SIGTERM ? 0 : 128 + SIGKILL);
      if (signal == SIGTERM) {
        EXPECT_THAT(lies(log()),
                    HasSubstr(" Follower: die Stellungen der Züge sind beim Beenden gesichert.\n"));
      }
    }
    port = freierPort();
    Programm wieder(konfig_, {"--port", port});
    ASSERT_TRUE(wieder.bereit(port)) << wieder.ausgabe();
    base::Result<LokaleAntwort> pins = abrufen("http://127.0.0.1:" + port + "/api/pins");
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->koerper, "{\"pins\":[{\"id\":\"" + id + "\"}],\"seq\":0}\n");
    wieder.signal(SIGTERM);
    EXPECT_EQ(wieder.warten(std::chrono::seconds(30)), 0);
  }
}

TEST_F(ProgrammTest, TheLogbookNoteOfTheStartIsOnDiskBeforeAHardKill) {
  // The last project carries an option that no longer exists: loading it writes a note into
  // its logbook, which asks for the delayed save.
  const std::string anlage = (konfig_ / "Bahnhof").string();
  project::File f = project::Default("1.0.2");
  f.Project.Name = "Bahnhof";
  project::Interface itf;
  itf.ID = "if1";
  itf.Name = "Lenz";
  itf.Options = json::Value(json::Value::Object{{"lenzAusgaengeTauschen", true}});
  f.Interfaces.push_back(itf);
  ASSERT_TRUE(project::SaveFolder(anlage, f));
  fs::create_directories(log().parent_path());
  std::ofstream(log().parent_path() / "workspace.json")
      << R"({"version": 1, "dir": "", "lastPath": ")" << anlage << R"("})";

  std::string port = freierPort();
  Programm p(konfig_, {"--port", port});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  // The kill comes once the delayed save has written (a busy disk may hold it up for seconds).
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    base::Result<project::File> f = project::LoadFolder(anlage);
    if ((f && !f->Logbuch.empty()) || std::chrono::steady_clock::now() > frist) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  p.signal(SIGKILL);
  EXPECT_EQ(p.warten(std::chrono::seconds(5)), 128 + SIGKILL);
  base::Result<project::File> gespeichert = project::LoadFolder(anlage);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  ASSERT_EQ(gespeichert->Logbuch.size(), 1u) << lies(log());
  EXPECT_EQ(gespeichert->Logbuch[0].find("name")->asString(), "Lenz");
  EXPECT_EQ(gespeichert->Logbuch[0].find("msg")->asString(), server::kTauschHakenNotiz);
}

// A browser stream holds two descriptors: the program raises the soft limit to the hard one.
TEST_F(ProgrammTest, StartsWithTheDescriptorLimitRaisedToTheHardLimit) {
  rlimit eigenes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &eigenes), 0);
  if (eigenes.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to tell";
  rlimit niedrig{256, eigenes.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &niedrig), 0);
  std::string port = freierPort();
  Programm p(konfig_, {"--port", port});
  ::setrlimit(RLIMIT_NOFILE, &eigenes);
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  std::string limits = lies("/proc/" + std::to_string(p.pid()) + "/limits");
  std::string hart = std::to_string(eigenes.rlim_max);
  EXPECT_THAT(limits, testing::ContainsRegex("Max open files +" + hart + " +" + hart)) << limits;
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(std::chrono::seconds(5)), 0);
}

// Open browser streams do not hold the end: each gets its last chunk, and the program ends
// without running into the 3 s close deadline (its log would say so). How long a sanitized
// build takes to exit on a busy machine is no measure of that.
TEST_F(ProgrammTest, FiftyOpenStreamsEndProperlyOnSigterm) {
  std::string port = freierPort();
  Programm p(konfig_, {"--port", port});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  std::vector<net::ConnPtr> stroeme;
  for (int i = 0; i < 50; ++i) {
    base::Result<net::ConnPtr> c = net::dial("127.0.0.1:" + port, std::chrono::seconds(5));
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    stroeme.push_back(*c);
  }
  std::vector<std::string> gelesen(stroeme.size());
  auto lesen = [&](size_t i, std::string_view bis) {
    char puffer[4096];
    while (gelesen[i].find(bis) == std::string::npos) {
      base::Result<size_t> n = stroeme[i]->read(puffer);
      if (!n) return false;
      gelesen[i].append(puffer, *n);
    }
    return true;
  };
  for (size_t i = 0; i < stroeme.size(); ++i) {
    stroeme[i]->setReadDeadline(base::realClock().now().add(std::chrono::seconds(10)));
    ASSERT_TRUE(lesen(i, "\r\n\r\n")) << i;
    ASSERT_THAT(gelesen[i], StartsWith("HTTP/1.1 200 OK\r\n")) << gelesen[i];
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(std::chrono::seconds(10)), 0) << lies(log());
  for (size_t i = 0; i < stroeme.size(); ++i) {
    lesen(i, "\xff");  // everything up to the end of the connection
    EXPECT_TRUE(gelesen[i].ends_with("\r\n0\r\n\r\n")) << i << ": " << gelesen[i];
  }
  EXPECT_THAT(lies(log()), testing::Not(HasSubstr("context deadline exceeded")));
}

// The start-up device search runs its connects without a thread each and ends with the
// program: SIGTERM while it runs (its broadcast and the makes' subnet scans wait for seconds)
// ends the program within 1.5 s, and the search adds at most 16 threads while it runs.
TEST_F(ProgrammTest, SigtermDuringTheStartUpSearchEndsTheProgramAtOnce) {
  auto threads = [](pid_t pid) {
    std::istringstream status(lies("/proc/" + std::to_string(pid) + "/status"));
    for (std::string zeile; std::getline(status, zeile);)
      if (zeile.starts_with("Threads:")) return std::stoi(zeile.substr(8));
    return -1;
  };
  const std::string begonnen = "Automatische Gerätesuche beim Programmstart begonnen.";
  const std::string abgeschlossen = "Automatische Gerätesuche abgeschlossen";

  // A whole search: the most threads while it runs, against the settled program after it.
  {
    std::string port = freierPort();
    Programm p(konfig_, {"--port", port});
    ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
    int meiste = 0;
    ASSERT_TRUE(bis(
        [&] {
          meiste = std::max(meiste, threads(p.pid()));
          return lies(log()).find(abgeschlossen) != std::string::npos;
        },
        std::chrono::milliseconds(30'000)))
        << lies(log());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int danach = threads(p.pid());
    EXPECT_LE(meiste - danach, 16) << "während " << meiste << ", danach " << danach;
    p.signal(SIGTERM);
    EXPECT_EQ(p.warten(std::chrono::seconds(30)), 0);
  }

  fs::remove_all(konfig_ / "Dravo-TALVOR");
  std::string port = freierPort();
  Programm p(konfig_, {"--port", port});
  ASSERT_TRUE(bis([&] { return lies(log()).find(begonnen) != std::string::npos; },
                  std::chrono::milliseconds(60'000)))
      << lies(log());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(lies(log()).find(abgeschlossen), std::string::npos) << "die Suche war schon fertig";
  const auto ab = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(std::chrono::seconds(30)), 0) << lies(log());
  const auto dauer = std::chrono::steady_clock::now() - ab;
  EXPECT_LT(dauer, std::chrono::milliseconds(1500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count() << " ms";
}

TEST_F(ProgrammTest, SecondStartsLeaveTheRunningProgramsCrashLogInPlace) {
  fs::create_directories(log().parent_path());
  std::ofstream(log()) << "voriger Lauf\n";
  std::string port = freierPort();
  Programm erster(konfig_, {"--port", port});
  ASSERT_TRUE(erster.bereit(port)) << erster.ausgabe();
  std::string anfang = lies(log());
  ASSERT_THAT(anfang, StartsWith("=== Dravo-Talvor Sirdal gestartet "));

  // Two more starts with the same configuration folder: each finds the first serving and ends,
  // and neither moves its log (after one the first wrote to ".1", after two its log was gone).
  for (int i = 0; i < 2; ++i) {
    Programm weiterer(konfig_, {"--port", port});
    EXPECT_EQ(weiterer.warten(std::chrono::seconds(10)), 0) << weiterer.ausgabe();
  }
  EXPECT_THAT(erster.ausgabe(), HasSubstr("Dravo-Talvor laeuft bereits unter http://127.0.0.1:" +
                                          port + " — dieser Start endet"));
  EXPECT_EQ(lies(log().string() + ".1"), "voriger Lauf\n");

  // The first still writes to the same file: its request log line for a new request lands there.
  base::Result<LokaleAntwort> sitzungen =
      abrufen("http://127.0.0.1:" + port + "/api/sirdal/sessions");
  ASSERT_TRUE(sitzungen);
  erster.signal(SIGTERM);
  EXPECT_EQ(erster.warten(std::chrono::seconds(5)), 0);
  std::string inhalt = lies(log());
  EXPECT_THAT(inhalt, StartsWith(anfang));
  EXPECT_THAT(inhalt, HasSubstr(" GET /api/sirdal/sessions\n"));
  EXPECT_EQ(lies(log().string() + ".1"), "voriger Lauf\n");
}

}  // namespace
}  // namespace talvor::sirdalhost
