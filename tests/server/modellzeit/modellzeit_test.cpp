// The model time: the own clock's arithmetic and rules, leading and following two clock devices
// step by step on a simulated clock, and the route over real HTTP against the fake Z21 station
// with its clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "ablauf/zeit.h"
#include "project/normalize.h"
#include "server/lok/eine_zentrale.h"
#include "server/modellzeit/modellzeit.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

// Expected body for every refused master in the HTTP cases. The adjacent literals join into one
// string, and the trailing newline belongs to it because the bodies are compared whole.
constexpr const char* kMasterFremd =
    "Der Modellzeit-Master muss ein Gerät dieser Anlage sein (leer: automatische Wahl, sonst "
    "die eigene Uhr).\n";

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

TEST(Modellzeit, StartTimeOwnClockMinuteAndWeekday) {
  // Hours and minutes may be single digits and outer blanks are ignored: "7:5" gives 7 * 3600 + 5
  // * 60 = 25500. Text that yields no time of day falls back to 08:00, which is 28800; "24:00" and
  // "08:60" lie just past the ranges.
  const std::pair<const char*, int64_t> start[] = {
      {"7:5", 25500}, {"24:00", 28800}, {"08:60", 28800}, {"08:00:00", 28800},
      {" 09:30 ", 34200}, {"", 28800}, {"x:10", 28800}, {"-1:10", 28800}, {"23:59", 86340}};
  for (const auto& [text, s] : start) EXPECT_EQ(modellzeitStartSekunde(text), s) << text;
  // The interface ID is what follows "zentrale:", with outer blanks removed; a mode that names no
  // station gives an empty ID.
  EXPECT_EQ(modellzeitQuelleID(" zentrale:z "), "z");
  EXPECT_EQ(modellzeitQuelleID("model"), "");

  const base::Time t0 = base::Time::fromUnix(1'000'000);
  // Ten seconds at tempo 2 add 20 model seconds: 86390 + 20 = 86410, which wraps at 86400 to 10.
  // At tempo 0 the second stays put although laeuft is still true.
  modellzeitEigen u{.sekundeDesTages = 86390, .faktor = 2, .laeuft = true, .seit = t0};
  EXPECT_EQ(modellzeitEigenUm(u, t0.add(10s)).sekunde, 10);
  u.faktor = 0;
  EXPECT_EQ(modellzeitEigenUm(u, t0.add(10s)).sekunde, 86390);

  // Two seconds at tempo 60 carry 86399 to 86519, which is second 119 of the next day and so
  // minute 1. A zero time as the anchor's moment means there is no minute, reported as -1.
  ModellzeitAnker a{.verbunden = true, .sekundeDesTages = 86399, .faktor = 60};
  EXPECT_EQ(modellzeitMinuteAus(a, t0, t0.add(2s)), 1);
  EXPECT_EQ(modellzeitMinuteAus(a, base::Time{}, t0), -1);
  // An anchor without a weekday keeps 0 even across midnight; only a set weekday moves on, and 7
  // is followed by 1.
  EXPECT_EQ(modellzeitWochentagAus(a, t0, t0.add(2s)), 0);
  a.wochentag = 7;
  EXPECT_EQ(modellzeitWochentagAus(a, t0, t0), 7);
  EXPECT_EQ(modellzeitWochentagAus(a, t0, t0.add(2s)), 1);
}

// A clock device of its own product: its clock, refusals on the test's word, and counts.
class UhrTreiber : public drv::Driver,
                   public drv::ModelClock,
                   public drv::ModelClockWriter,
                   public drv::ModelClockNurAufWunsch {
 public:
  // The clock is held by reference, so it has to outlive the driver; the fixture passes its own
  // uhr.
  UhrTreiber(int64_t produkt, bool nurAufWunsch, base::Clock& uhr)
      : produkt_(produkt), nurAufWunsch_(nurAufWunsch), uhr_(uhr) {}
  std::string ID() const override { return "uhr" + std::to_string(produkt_); }
  bool Supports(const drv::Device& d) const override { return d.ProductID == produkt_; }
  bool NurAufWunsch() const override { return nurAufWunsch_; }

  base::Result<drv::ModelClockState> ModelClockRead(const drv::Ctx&, drv::Device) override {
    std::lock_guard l(mu);
    ++gelesen;
    drv::ModelClockState s;
    // A value in meldet is passed on unchanged, so a test can report seconds that no running clock
    // would show.
    s.SekundeDesTages = meldet ? *meldet : jetzt();
    s.Faktor = faktor;
    s.FaktorGemerkt = gemerkt;
    s.AufloesungSek = 2;
    s.Stellbar = true;
    return s;
  }
  base::Result<void> ModelClockSet(const drv::Ctx&, drv::Device, int64_t s) override {
    std::lock_guard l(mu);
    // Both refusals return before anything is written, so a refused call leaves the time as it was
    // and isn't counted in gestellt. gelesen, by contrast, counts each read.
    if (verweigert) return base::fail(base::Error("abgelehnt"));
    if (ohneUhr) return base::fail(drv::ErrKeineModellzeit());
    sekunde = s;
    seit = uhr_.now();
    ++gestellt;
    return {};
  }
  base::Result<void> ModelClockSetFaktor(const drv::Ctx&, drv::Device, double f) override {
    std::lock_guard l(mu);
    faktor = f;
    // Only a positive tempo is remembered. Stopping with 0 keeps the earlier one, which
    // ModelClockRead hands out as FaktorGemerkt.
    if (f > 0) gemerkt = f;
    return {};
  }
  // Derives the time from the last set second and the simulated time since seit, scaled by faktor
  // and cut to whole seconds. 43200 set 15 s ago at tempo 1 gives 43215. It takes no lock itself:
  // ModelClockRead calls it while holding mu, and std::mutex can't be locked twice by one thread.
  int64_t jetzt() {
    return (sekunde + static_cast<int64_t>(std::chrono::duration<double>(uhr_.now().sub(seit)).count() * faktor)) % 86400;
  }

  std::mutex mu;
  int64_t sekunde = 12 * 3600;
  double faktor = 1;
  double gemerkt = 1;
  base::Time seit{};
  std::optional<int64_t> meldet;
  bool verweigert = false;
  bool ohneUhr = false;
  int gelesen = 0;
  int gestellt = 0;

 private:
  const int64_t produkt_;
  const bool nurAufWunsch_;
  base::Clock& uhr_;
};

constexpr int64_t kProduktA = 601;
constexpr int64_t kProduktB = 602;

// Clock devices A (chosen by itself) and B (only on request), model time from "08:00" at tempo 1.
class ModellzeitFuehren : public ServerFixture {
 protected:
  void SetUp() override {
    // The project is supplied through laden, which is assigned before bauen() creates the server.
    // Each DeviceID equals the product number one UhrTreiber compares in Supports, and that ties
    // interface A to driver a and B to b.
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.ModelTime.Mode = "model";
      for (auto [id, produkt] : {std::pair{"A", kProduktA}, std::pair{"B", kProduktB}}) {
        project::Interface i;
        i.ID = id;
        i.Name = std::string("Uhr ") + id;
        i.DeviceID = produkt;
        i.Host = "127.0.0.1";
        i.Enabled = true;
        f.Interfaces.push_back(i);
      }
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    // Without this, seit would be the zero time and jetzt() would count from there instead of from
    // the start of the test.
    a->seit = b->seit = uhr.now();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(a));
    ASSERT_TRUE(reg->Register(b));
    base::MutexLock lock(s->mu);
    // The registry holds the same objects as a and b, so a test can change a device and read its
    // counters directly. The online states are written by hand; no connection is opened for them.
    s->drivers = reg;
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["A"].Online = true;
    s->treiber().interfaceStatuses["B"].Online = true;
  }
  // Changes just the status the server sees. The device object keeps its time and tempo, and its
  // clock runs on while offline.
  void online(const std::string& id, bool an) {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses[id].Online = an;
  }
  // Time advances before the step, so each call adds 15 s to whatever clock is running. Tests make
  // their first step directly, at the moment the fixture was built.
  ModellzeitAnker schritt() {
    uhr.sleep(15s);
    return mz().modellzeitTaktSchritt(base::Context());
  }
  Modellzeit& mz() { return s->modellzeit(); }

  std::shared_ptr<UhrTreiber> a = std::make_shared<UhrTreiber>(kProduktA, false, uhr);
  std::shared_ptr<UhrTreiber> b = std::make_shared<UhrTreiber>(kProduktB, true, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(ModellzeitFuehren, FirstSetsEveryDeviceThenFollowsTheMaster) {
  const ModellzeitAnker erst = mz().modellzeitTaktSchritt(base::Context());
  EXPECT_EQ(erst.fuehrung, "talvor");
  // Both devices are set here, even B with its on-request flag: that flag bars it from being
  // chosen as master by itself, not from being set.
  EXPECT_EQ(erst.geraete, 2);
  EXPECT_EQ(a->gestellt, 1);
  EXPECT_EQ(b->gestellt, 1);
  EXPECT_EQ(a->sekunde, 28800);

  a->sekunde = 40000;
  // schritt() sleeps 15 s first. With seit placed 15 s ahead, no time has passed when A is read,
  // and it reports exactly 40000.
  a->seit = uhr.now().add(15s);
  const ModellzeitAnker folgt = schritt();
  EXPECT_EQ(folgt.fuehrung, "geraet");
  EXPECT_EQ(folgt.quelle, "A");
  EXPECT_EQ(folgt.quelleName, "Uhr A");
  // Only B counts as a set device now. A is the source and is read instead, so its gestellt stays
  // at 1.
  EXPECT_EQ(folgt.geraete, 1);
  EXPECT_EQ(folgt.sekundeDesTages, 40000);
  EXPECT_EQ(folgt.aufloesungSek, 2);
  EXPECT_EQ(a->gestellt, 1);
  EXPECT_EQ(b->gestellt, 2);
  EXPECT_EQ(b->sekunde, 40000);
  EXPECT_EQ(mz().modellzeitMinuteJetzt(), 40000 / 60);

  // A reports a second beyond the day; then it goes offline and the own clock leads on.
  a->meldet = 90000;
  // 90000 is brought back into the day: 90000 - 86400 = 3600.
  EXPECT_EQ(schritt().sekundeDesTages, 3600);
  a->meldet.reset();
  online("A", false);
  const ModellzeitAnker allein = schritt();
  EXPECT_EQ(allein.fuehrung, "talvor");
  // The own clock goes on from the last second taken from A, plus the 15 s of this step, and B is
  // set to the same value. The changeover makes no jump back to the start time.
  EXPECT_EQ(allein.sekundeDesTages, 3600 + 15);
  EXPECT_EQ(b->sekunde, 3600 + 15);
  // Back, A is set first and followed a step later.
  online("A", true);
  const int gestellt = a->gestellt;
  EXPECT_EQ(schritt().fuehrung, "talvor");
  EXPECT_EQ(a->gestellt, gestellt + 1);
  EXPECT_EQ(schritt().fuehrung, "geraet");
}

// A device must have accepted a setting before it may lead. While A refuses, it counts as one
// failed device and is never read; the first accepted setting still leaves the own clock in
// charge, and only the step after that reads A.
TEST_F(ModellzeitFuehren, ARefusingMasterIsSetAgainUntilItAccepts) {
  a->verweigert = true;
  EXPECT_EQ(mz().modellzeitTaktSchritt(base::Context()).geraeteFehler, 1);
  EXPECT_EQ(schritt().fuehrung, "talvor");
  EXPECT_EQ(a->gelesen, 0);
  a->verweigert = false;
  EXPECT_EQ(schritt().fuehrung, "talvor");
  EXPECT_EQ(a->gestellt, 1);
  EXPECT_EQ(schritt().fuehrung, "geraet");
  EXPECT_EQ(a->gelesen, 1);
}

TEST_F(ModellzeitFuehren, OnlyAnOnRequestClockOnlineAndAConfiguredMasterOffline) {
  online("A", false);
  // Three steps show that B doesn't slip into the lead after its first setting, as A would: it is
  // set each time and never read.
  for (int i = 0; i < 3; ++i) {
    const ModellzeitAnker x = i == 0 ? mz().modellzeitTaktSchritt(base::Context()) : schritt();
    EXPECT_EQ(x.fuehrung, "talvor");
    EXPECT_EQ(x.geraete, 1);
  }
  EXPECT_EQ(b->gestellt, 3);
  EXPECT_EQ(b->gelesen, 0);
  // B chosen as master, A back: B is followed; B offline: the automatic choice takes A.
  online("A", true);
  {
    base::MutexLock lock(s->mu);
    s->project.ModelTime.Master = "B";
  }
  // The result of this step is left unchecked, since a change of master may need one step to
  // settle; the expectation is on the next one. The same goes for the step after B goes offline.
  schritt();
  EXPECT_EQ(schritt().quelle, "B");
  online("B", false);
  schritt();
  EXPECT_EQ(schritt().quelle, "A");
}

TEST_F(ModellzeitFuehren, AStandingMasterStopsTheOwnClockAndASettingResumesItsTempo) {
  mz().modellzeitTaktSchritt(base::Context());
  // The fields are written directly, as if the device had been stopped by hand: it reports tempo 0
  // together with a remembered 30.
  a->faktor = 0;
  a->gemerkt = 30;
  const ModellzeitAnker steht = schritt();
  EXPECT_EQ(steht.faktor, 0);
  EXPECT_EQ(mz().modellzeitEigenStand().faktor, 0);
  // The own clock leads once A is gone, and running again takes the remembered tempo.
  online("A", false);
  // Second and tempo are left empty, and only running is asked for. The own clock started at tempo
  // 1, so 30 can only come from what A reported before it went offline; B is given the same tempo.
  const ModellzeitAnker weiter = mz().modellzeitJetztStellen(base::Context(), {}, {}, true);
  EXPECT_EQ(weiter.fuehrung, "talvor");
  EXPECT_EQ(weiter.faktor, 30);
  EXPECT_EQ(b->faktor, 30);
}

TEST_F(ModellzeitFuehren, SystemTimeModeRulesAndTheProjectSwitch) {
  EXPECT_FALSE(mz().modellzeitSystemzeitGilt());
  online("A", false);
  online("B", false);
  // An enabled clock interface that is offline is enough.
  EXPECT_FALSE(mz().modellzeitSystemzeitGilt());
  {
    base::MutexLock lock(s->mu);
    s->project.ModelTime.Mode = "browser";
  }
  EXPECT_TRUE(mz().modellzeitSystemzeitGilt());
  EXPECT_EQ(mz().modellzeitTaktSchritt(base::Context()).fuehrung, "system");
  {
    base::MutexLock lock(s->mu);
    s->project.ModelTime.Mode = "model";
    // Mode "model" alone isn't enough: once every interface has its clock switched off, the system
    // time applies again.
    for (project::Interface& i : s->project.Interfaces) i.ModellzeitAus = true;
  }
  EXPECT_TRUE(mz().modellzeitSystemzeitGilt());
  {
    base::MutexLock lock(s->mu);
    for (project::Interface& i : s->project.Interfaces) i.ModellzeitAus = false;
    s->project.ModelTime.StartTime = "18:29";
    s->project.ModelTime.Factor = 60;
  }
  // A new project's clock starts at its own start time.
  mz().modellzeitProjektWechsel();
  // 18:29 is second 66540. At tempo 60 one real second adds a full minute, so the later check
  // expects 18 * 60 + 30 = 1110.
  EXPECT_EQ(mz().modellzeitEigenStand().sekunde, 18 * 3600 + 29 * 60);
  mz().modellzeitTaktSchritt(base::Context());
  uhr.sleep(1s);
  EXPECT_EQ(mz().modellzeitMinuteJetzt(), 18 * 60 + 30);
  EXPECT_EQ(mz().anlagenWochentag(uhr.now(), true), ablauf::wochentag(uhr.now().local()));
}

// The route over real HTTP, with a Z21 station on loopback that keeps a clock.
class ModellzeitHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    fakes::FakeZ21Modell m;
    // The station starts at 10:00 with tempo 1 and runs on the real clock, as these tests wait in
    // real time rather than on the simulated clock.
    m.uhr = fakes::FakeZ21Uhr{0, 10 * 3600, 1, false, base::realClock().now()};
    // Port 0 lets the system pick a free port; the interface later gets the actual address from
    // fake->host().
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", m);
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    prozessLog = [this](std::string_view z) {
      // The lock covers log lines written from server threads while logHat searches the list.
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
  }
  // Starts the server with a single Z21 interface and the given mode, then brings it online. mode
  // is captured by value because the stored callback must not refer to this call's parameter. The
  // 200 answer alone doesn't prove the station is connected, hence the wait for its status.
  void mit(std::string mode) {
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = drv::kProduktZ21;
    z.Host = fake->host();
    z.Enabled = true;
    projekt = [mode](project::File& f) { f.ModelTime.Mode = mode; };
    starten(z);
    Antwort on = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_TRUE(bisWahr([&] {
      base::MutexLock lock(server->mu);
      return server->treiber().statusesLocked()["z"].Online;
    }));
  }
  bool logHat(std::string_view text) {
    std::lock_guard l(logMu);
    for (const std::string& z : log)
      if (z.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<fakes::FakeZ21> fake;
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(ModellzeitHttp, RefusalsAndTheSystemTime) {
  mit("browser");
  Antwort leer = senden("GET", "/api/modellzeit");
  ASSERT_EQ(leer.status, 200);
  // Under the system time the anchor stays empty, yet the station is still listed as a source that
  // can be chosen. The texts are matched as raw JSON, so the order of the fields counts.
  EXPECT_THAT(leer.body, ::testing::HasSubstr(R"("anker":{"quelle":"","verbunden":false,"sekundeDesTages":0)"));
  EXPECT_THAT(leer.body, ::testing::HasSubstr(R"("quellen":[{"id":"z","name":"Zentrale","wert":"zentrale:z","online":true,"stellbar":true}])"));
  struct Fall {
    const char* body;
    int status;
    const char* text;
  };
  // All of these get 400 although the system time applies, so the content is checked before the
  // mode. 86400 is the first second past the day and 1000.5 lies just above the tempo limit. In
  // the last case the valid tempo doesn't rescue the foreign master.
  const Fall faelle[] = {
      {"{}", 400, "nichts zu stellen\n"},
      {R"({"uebernehmen":false})", 400, "nichts zu stellen\n"},
      {R"({"sekundeDesTages":86400})", 400, "Die Uhrzeit liegt außerhalb eines Tages.\n"},
      {R"({"sekundeDesTages":-1})", 400, "Die Uhrzeit liegt außerhalb eines Tages.\n"},
      {R"({"faktor":1000.5})", 400, "Das Tempo muss zwischen 0 und 1000 liegen.\n"},
      // The master is an interface of the layout, or empty for the automatic choice.
      {R"({"master":"a\u0000b"})", 400, kMasterFremd},
      {R"({"master":"../../etc"})", 400, kMasterFremd},
      {R"({"master":"if_gibt_es_nicht","faktor":2})", 400, kMasterFremd},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden("POST", "/api/modellzeit", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, f.text) << f.body;
  }
  const std::string langer = R"({"master":")" + std::string(5000, 'm') + R"("})";
  EXPECT_EQ(senden("POST", "/api/modellzeit", langer).status, 400);
  {
    base::MutexLock lock(server->mu);
    // None of the refused requests may have stored a master, and the missing log line below
    // confirms it.
    EXPECT_EQ(server->project.ModelTime.Master, "");
  }
  EXPECT_FALSE(logHat("Modellzeit: Master ist jetzt"));
  EXPECT_EQ(senden("PUT", "/api/modellzeit", "{}").status, 405);
  // Under the system time a master is stored, a setting refused, and nothing reaches the station.
  Antwort sys = senden("POST", "/api/modellzeit", R"({"master":"z","faktor":2})");
  // The request is carried out in part: the master is stored and logged, while the tempo in the
  // same body causes the 409.
  EXPECT_EQ(sys.status, 409);
  EXPECT_THAT(sys.body, ::testing::HasSubstr(R"("code":"systemzeit")"));
  EXPECT_TRUE(logHat("Modellzeit: Master ist jetzt Zentrale."));
  Antwort nurMaster = senden("POST", "/api/modellzeit", R"({"master":"z"})");
  EXPECT_EQ(nurMaster.status, 200);
  EXPECT_THAT(nurMaster.body, ::testing::HasSubstr(R"("fuehrung":"system")"));
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->project.ModelTime.Master, "z");
    // No clock state is saved in the project as long as no setting was accepted; the next test
    // finds this section after a successful one.
    EXPECT_FALSE(server->project.Sections.contains("modellzeit/v1"));
  }
  // Looks at the third and fourth byte of each datagram received. The explicit length 2 is needed
  // because the second byte compared is zero and would otherwise end the string early.
  for (const std::string& d : fake->empfangen()) EXPECT_NE(d.substr(2, 2), std::string("\xCC\x00", 2));
}

TEST_F(ModellzeitHttp, SettingReachesTheStationAndALaterBrowserGetsTheAnchorAtOnce) {
  mit("zentrale:z");
  Antwort a = senden("POST", "/api/modellzeit", R"({"sekundeDesTages":64800,"faktor":4,"laeuft":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, ::testing::HasSubstr(R"("ok":true)"));
  // The answer can arrive before the station has processed its datagrams, so the values are
  // polled.
  ASSERT_TRUE(bisWahr([&] {
    const fakes::FakeZ21Uhr u = *fake->modell().uhr;
    return u.sekunde == 64800 && u.rate == 4;
  }));
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->project.Sections.contains("modellzeit/v1"));
  }
  // Taking over the station's time makes it the source; a stream opened then is greeted with it.
  Antwort ueber = senden("POST", "/api/modellzeit", R"({"uebernehmen":true})");
  ASSERT_EQ(ueber.status, 200) << ueber.body;
  EXPECT_THAT(ueber.body, ::testing::HasSubstr(R"("quelle":"z")"));
  // No setting is sent once the stream is open, so the event awaited here has to come from opening
  // it.
  SseStrom strom = sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "token"));
  std::optional<json::Value> anker = strom.naechstes("modellzeit");
  ASSERT_TRUE(anker);
  EXPECT_EQ(anker->find("quelle")->asString(), "z");
  // Only a lower bound is possible: the station's clock has been running at tempo 4 since it was
  // set to 18:00.
  EXPECT_GE(anker->find("sekundeDesTages")->asNumber(), 64800);
}

}  // namespace
}  // namespace talvor::server
