// The host in this process: listening, the bring-to-front route, a busy port, a second start
// against a stand-in instance, and closing.
#include "sirdalhost/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/http/recorder.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "server/projekt/lauf.h"
#include "server/sirdal/betrieb.h"
#include "sirdalhost/adresse.h"
#include "sirdalhost/lokal_http.h"
#include "sirdalhost/zweitstart.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture for hosts that run inside the test process. The callbacks built by umgebung() capture
// this fixture and write to its counter and log, so a Host must be gone before the fixture is; the
// tests keep theirs as locals of the test body.
class HostTest : public ::testing::Test {
 protected:
  // Builds a fresh environment on each call, because startAt and Start take it over. All
  // environments of one test share the same env map, log and counter.
  HostUmgebung umgebung() {
    HostUmgebung u;
    // A name missing from the map reads as an empty string, so a test sees only the variables it
    // has put there and not those of the machine.
    u.env = [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    // The lock lets the host log from another thread while a test reads the lines through
    // logZeilen().
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    // A real core, but cut off from its surroundings: it sees no environment variables and its own
    // log lines are dropped. log_ therefore holds the host's lines alone, which lets a test check
    // their exact number.
    u.kernBauen = [](std::string_view version, std::string_view addr, std::string_view token) {
      server::ServerUmgebung s;
      s.env = [](std::string_view) { return std::string(); };
      s.prozessLog = [](std::string_view) {};
      // The start-up search reaches nothing beyond loopback.
      s.netz = server::nurAdapter({});
      // Loading always fails, so a core starts without a project, whatever is stored on this
      // computer.
      s.laden = [](std::string_view, base::Time) {
        return base::Result<project::File>(base::fail("kein Projekt"));
      };
      return std::make_unique<server::Server>(version, addr, token, std::move(s));
    };
    u.beimDienen = [this] { ++dienstBeginne; };
    return u;
  }
  // Returns a copy taken under the lock, so the caller can index it while the host goes on
  // logging.
  std::vector<std::string> logZeilen() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  // Read by the env callback without a lock, so it has to be filled before the host is started.
  std::map<std::string, std::string> env;
  // How often startAt announced that this process serves (where the crash log is set up).
  std::atomic<int> dienstBeginne{0};

 private:
  std::mutex logMu_;
  std::vector<std::string> log_;
};

base::Result<LokaleAntwort> abrufen(const std::string& methode, const std::string& url) {
  return lokalAbrufen({.methode = methode, .url = url, .zeit = std::chrono::seconds(5)});
}

// A stand-in for an instance that already runs: GET /api/state with the given body and the
// bring-to-front route with the given status.
class Laufende {
 public:
  // Port 0 lets the system pick a free port, which is read back from the listener before the
  // server starts. The handler holds its own copies of the body and the status, as it runs on
  // other threads after the constructor has returned.
  Laufende(std::string zustand, int vorholStatus) {
    base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
    EXPECT_TRUE(l);
    port = std::to_string((*l)->addr().port);
    server_ = std::make_unique<http::Server>(http::ServerConfig{
        .handler = [this, zustand, vorholStatus](http::ResponseWriter& w, http::Request& r) {
          if (r.url.path == "/api/state") {
            w.header().set("Content-Type", "application/json");
            (void)w.write(zustand);
          } else if (r.url.path == "/api/sirdal/fenster-vorholen" && r.method == "POST") {
            // Counted before the status is written, so a call answered with 503 counts as well.
            ++vorgeholt;
            w.writeHeader(vorholStatus);
          } else {
            http::notFound(w);
          }
        }});
    tasks_.go([this, l = *l](base::Context) { (void)server_->serve(l); });
  }
  // The task ignores its context and sits in serve(), so the server has to be closed first;
  // stopping the group alone would give serve() no reason to return.
  ~Laufende() {
    server_->close();
    tasks_.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + port; }

  std::string port;
  std::atomic<int> vorgeholt{0};

 private:
  std::unique_ptr<http::Server> server_;
  base::TaskGroup tasks_;
};

TEST_F(HostTest, ServesOnThePortTheSystemChose) {
  std::unique_ptr<Host> h = startAt("127.0.0.1:0", "1.0.2", umgebung());
  // startAt leaves the project gate closed; Start opens it after its start-up steps.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  ASSERT_TRUE(h->Owned());
  ASSERT_NE(h->kern(), nullptr);
  EXPECT_FALSE(h->StartError());
  EXPECT_EQ(dienstBeginne.load(), 1);
  std::string port = portFromAddress(h->Addr());
  EXPECT_NE(port, "0");
  EXPECT_EQ(h->Addr(), "127.0.0.1:" + port);
  EXPECT_EQ(h->URL(), "http://127.0.0.1:" + port);
  EXPECT_EQ(h->AdminToken().size(), 43u);
  EXPECT_EQ(h->kern()->sirdalAdminToken, h->AdminToken());
  // A default-made channel stands for "no channel". A serving host must return a real one; the
  // busy-port test checks the opposite.
  EXPECT_NE(h->StateGeaendert(), base::Chan<base::Unit>());

  base::Result<LokaleAntwort> ping = abrufen("GET", h->URL() + "/api/sirdal/ping");
  ASSERT_TRUE(ping) << ping.error().message();
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->koerper,
            "{\"ok\":true,\"appVersion\":\"1.0.2\",\"httpAddr\":\"127.0.0.1:" + port + "\"}\n");

  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), std::chrono::seconds(2), base::realClock());
  // Closing is repeatable: the second call has nothing left to end and must still report success.
  // The request that follows shows that the port no longer answers.
  EXPECT_TRUE(h->Close(ctx));
  EXPECT_TRUE(h->Close(ctx));
  cancel();
  EXPECT_FALSE(abrufen("GET", h->URL() + "/api/sirdal/ping"));
}

TEST_F(HostTest, BringToFrontRouteAnswersBeforeTheChain) {
  std::unique_ptr<Host> h = startAt("127.0.0.1:0", "1.0.2", umgebung());
  // startAt leaves the project gate closed; Start opens it after its start-up steps.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  ASSERT_TRUE(h->Owned());
  std::string url = h->URL() + "/api/sirdal/fenster-vorholen";

  // No callback has been set yet, so the route exists but answers 503, and fensterVorholenBei()
  // reports that as false.
  base::Result<LokaleAntwort> a = abrufen("POST", url);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->koerper, "Fenster noch nicht bereit\n");
  EXPECT_FALSE(fensterVorholenBei(h->URL()));

  a = abrufen("GET", url);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 405);
  EXPECT_EQ(a->kopf.get("Allow"), "POST");
  EXPECT_EQ(a->koerper, "Nur POST\n");

  std::atomic<int> vorgeholt{0};
  h->SetFensterVorholen([&] { ++vorgeholt; });
  // The base address may end in a slash; the path must still be found and the callback run once.
  EXPECT_TRUE(fensterVorholenBei(h->URL() + "/"));
  EXPECT_EQ(vorgeholt.load(), 1);

  // Another computer may not pull the window forward.
  http::Handler schale =
      h->routenMitSchale([](http::ResponseWriter& w, http::Request&) { w.writeHeader(299); });
  // The request is built by hand because one sent over loopback would always carry a local sender
  // address. The counter checked afterwards stays at 1, so the refusal comes before the callback.
  http::Request fremd = http::newRequest("POST", "/api/sirdal/fenster-vorholen");
  fremd.remoteAddr = "192.168.1.20:5000";
  http::Recorder w;
  w.serve(schale, fremd);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "Diese Funktion ist nur auf diesem Rechner verfügbar.\n");
  EXPECT_EQ(vorgeholt.load(), 1);
  // Everything else goes to the chain.
  http::Request anders = http::newRequest("POST", "/api/sirdal/fenster-vorholen/x");
  http::Recorder w2;
  w2.serve(schale, anders);
  // 299 is written by the inner handler alone, so it proves that the longer path was passed on and
  // not taken for the bring-to-front route.
  EXPECT_EQ(w2.status(), 299);
}

TEST_F(HostTest, TheCoreGetsTheHostsShutdownAndTheWindowsFileDialog) {
  std::unique_ptr<Host> h = startAt("127.0.0.1:0", "1.0.2", umgebung());
  // startAt leaves the project gate closed; Start opens it after its start-up steps.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  ASSERT_TRUE(h->Owned());
  h->SetNativeFilePicker([](std::string_view titel, std::string_view, std::string_view muster) {
    return base::Result<std::string>(std::string(titel) + "|" + std::string(muster));
  });
  server::SirdalBetrieb::FilePicker picker = h->kern()->sirdal().nativeFilePicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker("Projekt öffnen", "Projekte", "*.dravotalvor").value(),
            "Projekt öffnen|*.dravotalvor");

  // The handler may be called more than once, hence the two calls. Receiving without a value means
  // that the channel was closed, not that a message was sent, so everyone waiting on it wakes.
  server::SirdalBetrieb::ShutdownHandler beenden = h->kern()->sirdal().markSirdalStopping();
  ASSERT_TRUE(beenden);
  beenden();
  beenden();
  EXPECT_FALSE(h->ShutdownRequested().recv().has_value());
}

TEST_F(HostTest, BusyPortWithoutAnInstanceIsTheStartError) {
  // Held by a socket that never answers: the probe runs into its time-out.
  base::Result<net::ListenerPtr> belegt = net::listen("127.0.0.1:0");
  ASSERT_TRUE(belegt);
  std::string adresse = (*belegt)->addr().toString();
  std::unique_ptr<Host> h = startAt(adresse, "1.0.2", umgebung());
  // startAt leaves the project gate closed; Start opens it after its start-up steps.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  EXPECT_FALSE(h->Owned());
  EXPECT_EQ(h->kern(), nullptr);
  EXPECT_EQ(h->StateGeaendert(), base::Chan<base::Unit>());
  // Without a core there is nobody to tell, and the call must simply return.
  h->BeendenAnkuendigen();
  EXPECT_FALSE(h->Zweitstart());
  ASSERT_TRUE(h->StartError());
  EXPECT_THAT(h->StartError()->message(),
              StartsWith("Der Port " + adresse + " ist belegt: listen tcp " + adresse));
  EXPECT_THAT(h->StartError()->message(), HasSubstr("address already in use"));
  EXPECT_EQ(dienstBeginne.load(), 0);
  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), std::chrono::seconds(1), base::realClock());
  // Closing a host that never served succeeds too, so a caller need not ask Owned() first.
  EXPECT_TRUE(h->Close(ctx));
  cancel();
}

TEST_F(HostTest, FailedListenOnPortZeroNeverProbes) {
  // 300 is out of range for an IPv4 octet, so listening fails although no port is in use. As port
  // 0 names no instance that could be asked, URL() shows the default port 7061 instead.
  std::unique_ptr<Host> h = startAt("192.0.2.300:0", "1.0.2", umgebung());
  // startAt leaves the project gate closed; Start opens it after its start-up steps.
  if (h->kern()) h->kern()->projektLauf().ProjektSteht();
  EXPECT_FALSE(h->Owned());
  EXPECT_EQ(h->URL(), "http://127.0.0.1:7061");
  ASSERT_TRUE(h->StartError());
  EXPECT_THAT(h->StartError()->message(), StartsWith("Der Port 192.0.2.300:0 ist belegt: "));
}

TEST_F(HostTest, SecondStartAsksTheRunningInstanceToComeForward) {
  struct Fall {
    std::string zustand;
    int vorholStatus;
    bool zweitstart, fehler;
    int vorgeholt;
  } faelle[] = {
      {R"({"appVersion":"1.0.2"})", 204, true, false, 1},
      // Its window is not up yet: this process does not serve and reports nothing.
      {R"({"appVersion":"1.0.2"})", 503, false, false, 1},
      // Not the program: no version.
      {R"({"appVersion":"  "})", 204, false, true, 0},
      {R"({"name":"x"})", 204, false, true, 0},
      {R"(nicht json)", 204, false, true, 0},
  };
  for (const Fall& f : faelle) {
    Laufende laufend(f.zustand, f.vorholStatus);
    std::unique_ptr<Host> h = startAt("127.0.0.1:" + laufend.port, "1.0.2", umgebung());
    // startAt leaves the project gate closed; Start opens it after its start-up steps.
    if (h->kern()) h->kern()->projektLauf().ProjektSteht();
    EXPECT_FALSE(h->Owned()) << f.zustand;
    // With 204 the start counts as a second start. With 503 both this and the error stay false, so
    // a caller has to check Owned() as well to know that nothing is served.
    EXPECT_EQ(h->Zweitstart(), f.zweitstart) << f.zustand;
    EXPECT_EQ(h->StartError().has_value(), f.fehler) << f.zustand;
    EXPECT_EQ(laufend.vorgeholt.load(), f.vorgeholt) << f.zustand;
    // The doubled slash at the end must not spoil the probe's path. Only a peer with a version
    // that is not blank counts as an instance, which here is just the rows without an error.
    EXPECT_EQ(existingSirdal(laufend.url() + "//"), !f.fehler);
  }
  // None of these starts serves, so none touches the crash log.
  EXPECT_EQ(dienstBeginne.load(), 0);
}

TEST_F(HostTest, StartLogsRefusedAndShortLivedPortsAndFallsBack) {
  // A port the system hands out is one of its short-lived ones.
  base::Result<net::ListenerPtr> frei = net::listen("127.0.0.1:0");
  ASSERT_TRUE(frei);
  std::string port = std::to_string((*frei)->addr().port);
  // Released again so that Start can bind the same number.
  ASSERT_TRUE((*frei)->close());
  env["DRAVO_SIRDAL_ADDR"] = "127.0.0.1:" + port;
  HostUmgebung u = umgebung();
  u.argumente = {"--port", "80"};
  // The unusable --port 80 is logged and dropped, and the address from the environment is the one
  // served.
  std::unique_ptr<Host> h = Start("1.0.2", std::move(u));
  ASSERT_TRUE(h->Owned());
  EXPECT_EQ(h->Addr(), "127.0.0.1:" + port);
  std::vector<std::string> zeilen = logZeilen();
  ASSERT_GE(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0],
            "Sirdal-Adresse: --port 80 ist unbrauchbar (unter 1024 — dafür bräuchte der Sirdal "
            "Sonderrechte) — es gilt der Standard 0.0.0.0:7061");
  // Which ports are short-lived depends on the machine, so the second line is expected only if
  // this port lies in that range.
  if (KurzlebigerBereich(port)) {
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_THAT(zeilen[1], StartsWith("Sirdal-Adresse: Port " + port +
                                      " liegt im Bereich der kurzlebigen Ports (ab 32768)."));
    EXPECT_THAT(zeilen[1], HasSubstr("Der Standard 7061 ist davor sicher."));
  }
}

TEST(PortFromAddress, TakesThePortOrTheDefault) {
  // Blanks around the address are ignored, and a missing or empty port gives 7061. An explicit 0
  // is kept, since it is a valid request to let the system choose.
  struct Fall {
    std::string_view adresse, port;
  } faelle[] = {{"0.0.0.0:7061", "7061"},
                {":8080", "8080"},
                {" 127.0.0.1:9000 ", "9000"},
                {"[::1]:5", "5"},
                {"localhost", "7061"},
                {"", "7061"},
                {":", "7061"},
                {"0.0.0.0:0", "0"},
                {"host:", "7061"}};
  for (const Fall& f : faelle) EXPECT_EQ(portFromAddress(f.adresse), f.port) << f.adresse;
}

TEST(AdminToken, IsFreshUrlSafeAndUnpadded) {
  base::Result<std::string> a = newAdminToken();
  base::Result<std::string> b = newAdminToken();
  ASSERT_TRUE(a && b);
  // 43 characters of six bits hold 258 bits, just enough for 32 bytes; padding would make it 44.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST(LokalAbrufen, NeverLeavesThisComputer) {
  // Even "localhost" is refused, as a name would first have to be resolved, and so is https to a
  // loopback address.
  for (std::string_view url : {"http://192.0.2.1:80/api/state", "http://localhost:7061/",
                               "https://127.0.0.1:7061/", "http://[2001:db8::1]:80/"}) {
    base::Result<LokaleAntwort> a =
        lokalAbrufen({.methode = "GET", .url = std::string(url), .zeit = std::chrono::seconds(5)});
    EXPECT_FALSE(a) << url;
  }
}

TEST(LokalAbrufen, TheCallersCancellationEndsAnExchangeThatHangs) {
  // A peer that accepts and never answers.
  base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  base::TaskGroup peer;
  // Keeps the accepted connection open until the group is stopped; closing it earlier would end
  // the exchange for another reason than the cancellation.
  peer.go([l = *l](base::Context ctx) {
    base::Result<net::ConnPtr> c = l->accept();
    (void)ctx.done().recv();
    if (c) (void)(*c)->close();
  });
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  base::Clock& uhr = base::realClock();
  uhr.afterFunc(std::chrono::milliseconds(100), [cancel] { cancel(); });
  base::Duration start = uhr.monotonic();
  base::Result<LokaleAntwort> a =
      lokalAbrufen({.methode = "GET",
                    .url = "http://127.0.0.1:" + std::to_string((*l)->addr().port) + "/api/state",
                    .zeit = std::chrono::seconds(20)},
                   ctx);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "context canceled");
  // Well below the 20 seconds of the request's own time-out, so only the cancellation at 100 ms
  // can have ended it.
  EXPECT_LT(uhr.monotonic() - start, std::chrono::seconds(5));
  (void)(*l)->close();
  // Stopped after the listener is closed, so a peer still waiting in accept() is released as well.
  peer.stop();
}

}  // namespace
}  // namespace talvor::sirdalhost
