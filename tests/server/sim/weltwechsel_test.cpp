// Entering and leaving the dry run over real HTTP on 127.0.0.1, against a started server with a
// fake Z21 and a fake Dravo device on loopback: the copy of a container, the shared plan of a
// project folder, the refusals, the hardware switched off on the way in and left off on the
// way out, and what reaches the real project on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/json_codec.h"
#include "base/net/network.h"
#include "fakes/dravo_geraet.h"
#include "fakes/fake_z21.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/simwelt/simwelt.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using project::testing::gibtEs;
using project::testing::inhalt;
using project::testing::schreiben;

const json::Value& feld(const json::Value& v, std::initializer_list<std::string_view> pfad) {
  static const json::Value leer;
  const json::Value* p = &v;
  for (std::string_view k : pfad) {
    p = p->find(k);
    if (!p) return leer;
  }
  return *p;
}

// True once `bedingung` holds; a loaded machine gets 15 s.
bool bisWahr(const std::function<bool()>& bedingung) {
  for (int i = 0; i < 300; ++i) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return bedingung();
}

// What a container's save changed, part by part (a section by its key), each with its old and
// new value cut short; empty when both read the same.
std::string containerUnterschied(const std::string& vorher, const std::string& nachher) {
  base::Result<project::File> a = project::Decode(vorher), b = project::Decode(nachher);
  if (!a || !b) return "unlesbar";
  json::Value va, vb;
  if (!json::unmarshal(json::marshal(*a).value_or(""), va) ||
      !json::unmarshal(json::marshal(*b).value_or(""), vb) || !va.isObject() || !vb.isObject())
    return "unlesbar";
  const auto ganz = [](const json::Value* v) {
    return v ? json::marshal(*v).value_or("?") : std::string("—");
  };
  const auto kurz = [&](const json::Value* v) {
    const std::string t = ganz(v);
    return t.size() > 300 ? t.substr(0, 300) + "…" : t;
  };
  std::string aus;
  const auto vergleiche = [&](const json::Value& x, const json::Value& y, const std::string& vor) {
    std::set<std::string> schluessel;
    for (const auto& [k, w] : x.asObject()) schluessel.insert(k);
    for (const auto& [k, w] : y.asObject()) schluessel.insert(k);
    for (const std::string& k : schluessel) {
      const json::Value *wx = x.find(k), *wy = y.find(k);
      if (vor.empty() && k == "sections" && wx && wy && wx->isObject() && wy->isObject()) continue;
      if (ganz(wx) != ganz(wy))
        aus += vor + k + ": " + kurz(wx) + " → " + kurz(wy) + "\n";
    }
  };
  vergleiche(va, vb, "");
  const json::Value *sa = va.find("sections"), *sb = vb.find("sections");
  if (sa && sb && sa->isObject() && sb->isObject()) vergleiche(*sa, *sb, "sections.");
  return aus;
}

class SimWeltwechsel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(z) << z.error().message();
    z21 = std::move(*z);
    dravo = std::make_unique<fakes::FakeDravo>(fakes::FakeDravo::Optionen{});
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard lock(logMu_);
      for (const std::string& l : log_) std::fprintf(stderr, "%s\n", l.c_str());
    }
    http.beenden();
    if (server) server->stop();
    z21->stop();
  }

  // "Nord": the Z21 "Z21 Keller" (drive, switch, feedback), the Dravo device and a disabled
  // station; BR 218 (DCC 3) leads train T, placed in B1 of the plan.
  project::File nord() {
    project::File f = project::Default("1.0.2");
    f.Project.Name = "Nord";
    project::Interface z = project::testing::itf("z", " Z21 Keller ");
    z.DeviceID = 122;
    z.Host = z21->host();
    z.Capabilities = {"drive", "switch", "feedback"};
    z.StandardFor = {"drive", "switch", "feedback"};
    z.Enabled = true;
    project::Interface d = project::testing::itf("d", "Melder");
    d.DeviceID = 10;
    d.Host = dravo->host();
    d.Port = dravo->port();
    d.Transport = "udp";
    d.Capabilities = {"feedback"};
    d.Enabled = true;
    project::Interface aus = project::testing::itf("aus", "Reserve");
    aus.DeviceID = 122;
    aus.Host = "127.0.0.1:1";
    aus.Enabled = false;
    f.Interfaces = {z, d, aus};
    project::testing::lokL3UndZugT(f, "z");
    f.Locos.front().Name = "BR 218";
    f.Trains.front().Placement =
        project::TrainPlacement{.BlockID = "B1", .PosCm = 50, .ForwardEnd = 1};
    std::ifstream in(std::string(TALVOR_KARTEN_DIR) + "/strecke.plan.json");
    std::stringstream plan;
    plan << in.rdbuf();
    EXPECT_TRUE(json::unmarshal(plan.str(), f.TrackPlan.Model));
    project::Normalize(f, "1.0.2");
    return f;
  }

  // Nord with a way for T: B2's sensor reports through the Z21, so the route there can be
  // booked, and T's nose points away from the buffer.
  project::File nordFahrbar() {
    project::File f = nord();
    for (json::Value& b : f.TrackPlan.Model["blocks"].asArray())
      if (b["id"].asString() == "B2") b.asObject().erase("fbInterfaceId");
    f.Trains.front().Placement->ForwardEnd = 0;
    return f;
  }

  void serverStarten() {
    ServerUmgebung u =
        stilleUmgebung([cfg = konfig.pfad(), fahrstrassen = fahrstrassen](std::string_view n) {
          if (n == "XDG_CONFIG_HOME") return cfg;
          return n == "DRAVO_DISPATCHER" && fahrstrassen ? std::string("1") : std::string();
        });
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    {
      base::MutexLock lock(server->mu);
      server->workspaceDir = arbeit.pfad();
    }
  }
  void starten() {
    serverStarten();
    http.starten(server->Routes());
  }
  // Ends the program's run: what is owed reaches the disk.
  void beenden() {
    http.beenden();
    if (server) server->stop();
    server.reset();
    std::lock_guard lock(logMu_);
    log_.clear();
  }

  // Opens the layout at `name` in the workspace and waits for its driving map.
  void oeffnen(const std::string& name) {
    Antwort a = senden("POST", "/api/project/open", R"({"path":")" + (arbeit / name) + R"("})");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(bisWahr([&] { return geloggt("Fahr-Landkarte aus dem Plan gerechnet"); }));
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http.adresse(), k));
  }
  bool geloggt(std::string_view text) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  InterfaceRuntime laufzeit(const std::string& id) {
    base::MutexLock lock(server->mu);
    return server->treiber().statusesLocked()[id];
  }
  bool hardwareAn() {
    base::MutexLock lock(server->mu);
    return server->hardwareOnline;
  }
  size_t dravoSchliessen() {
    size_t n = 0;
    for (const fakes::DravoEmpfang& e : dravo->empfangen())
      if (e.anschluss == fakes::DravoAnschluss::protokoll && e.raw.size() >= 2 &&
          static_cast<uint8_t>(e.raw[1]) == 0x0C)
        ++n;
    return n;
  }
  // Sends the speed step until the station's report of it came back (the first command may
  // come before the locomotive stream is set up).
  void fahren(int64_t stufe) {
    for (int versuch = 0; versuch < 15; ++versuch) {
      Antwort a = senden("POST", "/api/loco/speed",
                         base::sprintf(R"({"interfaceId":"z","protocol":"dcc","address":3,)"
                                       R"("speedSteps":128,"speed":%d,"direction":"forward"})",
                                       stufe));
      ASSERT_EQ(a.status, 200) << a.body;
      for (int i = 0; i < 20; ++i) {
        if (server->lok().lastLocoSpeed(3) == stufe) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    FAIL() << "Fahrstufe " << stufe << " kam nicht zurück";
  }

  // Books T's route to B2 and sends it off at 1 cm/s: the order runs for minutes.
  void auftragStarten() {
    // The sensor station counts as connecting for its first 20 s online.
    Antwort b;
    const auto gebucht = [&] {
      b = senden("POST", "/api/follower/book?train=T&to=B2");
      return b.body.find(R"("booked":true)") != std::string::npos;
    };
    if (!bisWahr(gebucht)) bisWahr(gebucht);
    ASSERT_EQ(b.status, 200) << b.body;
    ASSERT_TRUE(feld(b.json(), {"booked"}).asBool()) << b.body;
    Antwort g = senden("POST", "/api/follower/go?train=T&maxCmS=1");
    ASSERT_EQ(g.status, 200) << g.body;
    ASSERT_TRUE(feld(g.json(), {"ok"}).asBool()) << g.body;
  }
  // T driven to B2 on the virtual layout, until the order has ended.
  void nachB2Fahren() {
    Antwort b;
    const auto gebucht = [&] {
      b = senden("POST", "/api/follower/book?train=T&to=B2");
      return b.body.find(R"("booked":true)") != std::string::npos;
    };
    if (!bisWahr(gebucht)) bisWahr(gebucht);
    ASSERT_TRUE(feld(b.json(), {"booked"}).asBool()) << b.body;
    Antwort g = senden("POST", "/api/follower/go?train=T");
    ASSERT_TRUE(feld(g.json(), {"ok"}).asBool()) << g.body;
    // In B2 and standing: the order has stopped it there.
    const auto angekommen = [&] {
      const json::Value st = senden("GET", "/api/sim/state").json();
      const json::Value& wo = feld(st, {"trains", "T"});
      const json::Value& fz = feld(st, {"vehicles"});
      return wo.isString() && wo.asString() == "B2" && fz.isArray() && fz.asArray().size() == 1 &&
             feld(fz.asArray()[0], {"step"}).isNumber() &&
             feld(fz.asArray()[0], {"step"}).asNumber() == 0;
    };
    bool da = false;
    for (int i = 0; i < 4 && !da; ++i) da = bisWahr(angekommen);
    ASSERT_TRUE(da) << senden("GET", "/api/sim/state").body << senden("GET", "/api/follower/routes").body;
  }
  int64_t weltTakte() {
    std::shared_ptr<simWorld> w;
    {
      base::MutexLock lock(server->mu);
      w = server->simWorld;
    }
    return w ? w->ticks() : -1;
  }
  size_t geloggtMal(std::string_view text) {
    std::lock_guard lock(logMu_);
    size_t n = 0;
    for (const std::string& z : log_) n += z.find(text) != std::string::npos;
    return n;
  }

  std::string offenerPfad() {
    base::MutexLock lock(server->mu);
    return server->projectPath;
  }
  bool simAn() { return feld(senden("GET", "/api/sim/state").json(), {"active"}).asBool(); }

  bool fahrstrassen = false;
  std::unique_ptr<fakes::FakeZ21> z21;
  std::unique_ptr<fakes::FakeDravo> dravo;
  project::testing::TempOrdner konfig;
  project::testing::TempOrdner arbeit;
  EchterHttpServer http;
  std::unique_ptr<Server> server;

 private:
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(SimWeltwechsel, KopieEinesContainers) {
  const std::string container = arbeit / "Nord.dravotalvor";
  ASSERT_TRUE(project::Save(container, nord()));
  starten();
  oeffnen("Nord.dravotalvor");

  EXPECT_EQ(senden("GET", "/api/sim/enter").status, 405);
  EXPECT_EQ(senden("GET", "/api/sim/leave").status, 405);
  Antwort nicht = senden("POST", "/api/sim/leave");
  EXPECT_EQ(nicht.status, 409);
  EXPECT_EQ(nicht.body, "Simulation läuft nicht\n");

  // On the wire with a locomotive driving: refused, the hardware stays on.
  Antwort an = senden("POST", "/api/hardware/online");
  ASSERT_EQ(an.status, 200) << an.body;
  ASSERT_TRUE(laufzeit("z").Online) << laufzeit("z").Message;
  // Going online puts the placed locomotives to step 0 a moment later: drive after that.
  ASSERT_TRUE(bisWahr([&] { return geloggtMal("Loks-auf-0 beim Verbinden") > 0; }));
  fahren(3);
  Antwort faehrt = senden("POST", "/api/sim/enter");
  EXPECT_EQ(faehrt.status, 409);
  EXPECT_EQ(faehrt.body,
            "die Anlage ist verbunden (Z21 Keller) und BR 218 fährt noch — erst anhalten, dann "
            "Trockenbetrieb\n");
  EXPECT_TRUE(hardwareAn());
  EXPECT_EQ(dravoSchliessen(), 0u);
  fahren(0);

  Antwort rein = senden("POST", "/api/sim/enter");
  ASSERT_EQ(rein.status, 200) << rein.body;
  // The pending save went to the container first; from here on it is not written.
  const std::string echt = inhalt(container);
  const json::Value v = rein.json();
  const std::string kopie = arbeit / "Nord (Simulation)";
  EXPECT_TRUE(feld(v, {"ok"}).asBool());
  EXPECT_TRUE(feld(v, {"sim", "active"}).asBool());
  EXPECT_EQ(feld(v, {"sim", "path"}).asString(), kopie);
  EXPECT_EQ(feld(v, {"sim", "realPath"}).asString(), container);
  EXPECT_TRUE(feld(v, {"sim", "trains"}).isNull());
  EXPECT_EQ(feld(v, {"path"}).asString(), kopie);
  EXPECT_EQ(feld(v, {"project", "project", "name"}).asString(), "Nord (Simulation)");
  const json::Value& itfs = feld(v, {"project", "interfaces"});
  ASSERT_TRUE(itfs.isArray());
  EXPECT_EQ(itfs.asArray().size(), 3u);  // the Z21 has every role: nothing virtual is added
  for (const json::Value& i : itfs.asArray()) {
    EXPECT_EQ(feld(i, {"host"}).asString(), "sim");
    EXPECT_EQ(feld(i, {"transport"}).asString(), "sim");
  }
  EXPECT_TRUE(gibtEs(kopie + "/anlage.json"));
  EXPECT_TRUE(geloggt("Trockenbetrieb: die Anlage (Z21 Keller) war verbunden, es fuhr nichts"));
  EXPECT_TRUE(geloggt(base::sprintf(
      "SIMULATION BETRETEN — Kopie %q, 3 Interfaces virtuell, 1 Zug/Züge aufgestellt. Die "
      "Anlagendatei %q ist nicht geöffnet.",
      kopie, container)));
  // The Close went to the Dravo device only, once and without payload.
  EXPECT_EQ(dravoSchliessen(), 1u);
  for (const fakes::DravoEmpfang& e : dravo->empfangen())
    if (static_cast<uint8_t>(e.raw[1]) == 0x0C) {
      EXPECT_EQ(e.raw.size(), 3u) << "payload";
    }
  // Even the disabled interface is online in the dry run.
  EXPECT_EQ(laufzeit("aus").Status, "online");
  EXPECT_EQ(laufzeit("aus").Message, "Simulation");
  EXPECT_TRUE(bisWahr([&] {
    return feld(senden("GET", "/api/state").json(), {"sim", "trains", "T"}).isString();
  }));
  EXPECT_EQ(feld(senden("GET", "/api/sim/state").json(), {"trains", "T"}).asString(), "B1");

  Antwort nochmal = senden("POST", "/api/sim/enter");
  EXPECT_EQ(nochmal.status, 409);
  EXPECT_EQ(nochmal.body, "Simulation läuft bereits\n");

  // The switch-on contacts nobody: two enabled interfaces, both simulated.
  const size_t vorher = dravo->empfangen().size();
  Antwort hw = senden("POST", "/api/hardware/online");
  ASSERT_EQ(hw.status, 200) << hw.body;
  EXPECT_EQ(feld(hw.json(), {"online"}).asNumber(), 2);
  EXPECT_EQ(feld(hw.json(), {"total"}).asNumber(), 2);
  EXPECT_TRUE(geloggt("Trockenbetrieb: 2/2 simulierte Interface(s) online."));
  EXPECT_EQ(laufzeit("aus").Status, "disabled");
  EXPECT_EQ(dravo->empfangen().size(), vorher);

  // Driving and a plan edit land in the copy, never in the container.
  fahren(5);
  fahren(0);
  Antwort plan = senden("GET", "/api/trackplan");
  ASSERT_EQ(plan.status, 200);
  json::Value model = feld(plan.json(), {"trackPlan", "model"});
  model["settings"]["sim"] = json::Value("bearbeitet");
  base::Result<std::string> put = json::marshal(json::Value(
      json::Value::Object{{"trackPlan", json::Value(json::Value::Object{{"model", model}})}}));
  ASSERT_TRUE(put);
  Antwort gespeichert = senden("PUT", "/api/trackplan", *put);
  ASSERT_EQ(gespeichert.status, 200) << gespeichert.body;
  ASSERT_TRUE(bisWahr(
      [&] { return inhalt(kopie + "/anlage.json").find("bearbeitet") != std::string::npos; }));
  EXPECT_TRUE(inhalt(container) == echt);

  Antwort raus = senden("POST", "/api/sim/leave");
  ASSERT_EQ(raus.status, 200) << raus.body;
  const json::Value r = raus.json();
  EXPECT_FALSE(feld(r, {"sim", "active"}).asBool());
  EXPECT_TRUE(feld(r, {"sim", "trains"}).isNull());
  EXPECT_EQ(feld(r, {"path"}).asString(), container);
  for (const json::Value& i : feld(r, {"project", "interfaces"}).asArray())
    EXPECT_NE(feld(i, {"transport"}).asString(), "sim");
  EXPECT_TRUE(geloggt(
      base::sprintf("SIMULATION VERLASSEN — Anlage %q geladen, Hardware offline (Einschalten ist "
                    "Bediener-Sache).",
                    container)));
  EXPECT_FALSE(hardwareAn());
  for (const char* id : {"z", "d"}) {
    EXPECT_EQ(laufzeit(id).Status, "idle") << id;
    EXPECT_EQ(laufzeit(id).Message, "Hardware offline") << id;
  }
  EXPECT_EQ(laufzeit("aus").Status, "disabled");
  EXPECT_TRUE(gibtEs(kopie + "/anlage.json"));
  EXPECT_EQ(senden("GET", "/api/sim/state").body, "{\"active\":false,\"trains\":null}\n");
  EXPECT_EQ(senden("POST", "/api/sim/leave").body, "Simulation läuft nicht\n");
}

// A name that cannot become a file name is refused where it is given; the longest that is
// taken still makes every file derived from it: the dry run's copy, the export, the backup.
TEST_F(SimWeltwechsel, ProjektnamenDieDateinamenWerden) {
  const std::string container = arbeit / "Nord.dravotalvor";
  ASSERT_TRUE(project::Save(container, nord()));
  starten();
  oeffnen("Nord.dravotalvor");
  auto speichern = [&](const std::string& name) {
    project::File f = nord();
    f.Project.Name = name;
    return senden("POST", "/api/project/save", json::marshal(f).value());
  };
  const std::string laengster = std::string(94, 'x') + " Ärmel";  // 100 characters, 101 bytes
  std::string breit;                                              // 51 characters of 4 bytes each
  for (int i = 0; i < 51; ++i) breit += "\xf0\x9f\x98\x80";
  for (const std::string& name :
       {std::string("Nord\0Süd", 9), std::string(300, 'x'), laengster + "y", breit}) {
    Antwort a = speichern(name);
    EXPECT_EQ(a.status, 400) << name.size();
    EXPECT_EQ(a.code(), "bad_name") << name.size();
  }
  for (const char* pfad : {"/api/project/saveas", "/api/project/rename"}) {
    Antwort a = senden("POST", pfad, R"({"name":")" + std::string(300, 'x') + R"("})");
    EXPECT_EQ(a.status, 400) << pfad;
    EXPECT_EQ(feld(a.json(), {"message"}).asString(),
              "Der Name ist zu lang (höchstens 100 Zeichen).")
        << pfad;
  }
  EXPECT_EQ(offenerPfad(), container);

  Antwort gut = speichern(laengster);
  ASSERT_EQ(gut.status, 200) << gut.body;
  // The container's backup next to it.
  EXPECT_TRUE(gibtEs(container + ".bak"));
  Antwort rein = senden("POST", "/api/sim/enter");
  ASSERT_EQ(rein.status, 200) << rein.body;
  EXPECT_TRUE(gibtEs(arbeit / (laengster + " (Simulation)") + "/anlage.json"));
  Antwort raus = senden("POST", "/api/sim/leave");
  ASSERT_EQ(raus.status, 200) << raus.body;
  Antwort export_ = senden("GET", "/api/project/export");
  ASSERT_EQ(export_.status, 200) << export_.body;
  EXPECT_EQ(export_.kopf["content-disposition"], "attachment; filename=\"" + std::string(94, 'x') +
                                                     " _rmel.dravotalvor\"; filename*=UTF-8''" +
                                                     std::string(94, 'x') +
                                                     "%20%C3%84rmel.dravotalvor");
  // Saved under its own name in the workspace, and saved there again.
  Antwort unter = senden("POST", "/api/project/saveas", R"({"name":")" + laengster + R"("})");
  ASSERT_EQ(unter.status, 200) << unter.body;
  ASSERT_EQ(speichern(laengster).status, 200);
  const std::string eigen = offenerPfad();
  EXPECT_TRUE(gibtEs(eigen)) << eigen;
}

TEST_F(SimWeltwechsel, OhneVerbindungWirdNurAbgeschaltet) {
  project::File f = nord();
  f.Project.Name = "  ";
  z21->stop();
  ASSERT_TRUE(project::Save(arbeit / "leer.dravotalvor", f));
  starten();
  oeffnen("leer.dravotalvor");
  ASSERT_EQ(senden("POST", "/api/hardware/offline").status, 200);
  {
    // The switch is on, but nothing answered.
    base::MutexLock lock(server->mu);
    server->hardwareOnline = true;
  }
  Antwort rein = senden("POST", "/api/sim/enter");
  ASSERT_EQ(rein.status, 200) << rein.body;
  const size_t zuvor = dravoSchliessen();
  EXPECT_EQ(zuvor, 1u);  // only the switch-off above told the device
  EXPECT_TRUE(
      geloggt("Trockenbetrieb: der Anlagen-Schalter stand auf AN, aber kein Interface war "
              "erreichbar"));
  EXPECT_EQ(feld(rein.json(), {"path"}).asString(), arbeit / "Anlage (Simulation)");
  EXPECT_EQ(feld(rein.json(), {"project", "project", "name"}).asString(), "Anlage (Simulation)");
  ASSERT_EQ(senden("POST", "/api/sim/leave").status, 200);
}

TEST_F(SimWeltwechsel, GeteilterPlanEinesProjektordners) {
  const std::string ordner = arbeit / "Sued";
  project::File f = nordFahrbar();
  f.Project.Name = "Süd";
  ASSERT_TRUE(project::SaveFolder(ordner, f));
  fahrstrassen = true;
  starten();
  oeffnen("Sued");
  // What an earlier dry run left goes; what the user put there stays.
  schreiben(ordner + "/sim/betrieb.json", "{}");
  schreiben(ordner + "/sim/journal.json", "[]");
  schreiben(ordner + "/sim/notiz.txt", "meins");
  // The open's own save with the computed map comes first, and its job writes the layout's
  // file before the operation and the logbook: the files are read once it has ended.
  ASSERT_TRUE(bisWahr([&] {
    return inhalt(ordner + "/anlage.json").find("followerTopo/v1") != std::string::npos;
  }));
  server->projektLauf().anstehendesSpeichernSchreiben();
  const std::string anlage = inhalt(ordner + "/anlage.json");
  const std::string gelernt = inhalt(ordner + "/gelernt.json");
  const std::string betrieb = inhalt(ordner + "/betrieb.json");
  const auto journalVon = [&] {
    return gibtEs(ordner + "/journal.json") ? inhalt(ordner + "/journal.json") : std::string("-");
  };
  const std::string journal = journalVon();
  const auto revision = [&] { return feld(senden("GET", "/api/trackplan").json(), {"revision"}).asNumber(); };
  const double revVorher = revision();

  Antwort rein = senden("POST", "/api/sim/enter");
  ASSERT_EQ(rein.status, 200) << rein.body;
  EXPECT_EQ(feld(rein.json(), {"path"}).asString(), ordner);
  EXPECT_TRUE(feld(rein.json(), {"sim", "planGeteilt"}).asBool());
  EXPECT_EQ(feld(rein.json(), {"project", "project", "name"}).asString(), "Süd");
  EXPECT_TRUE(geloggt(base::sprintf(
      "SIMULATION BETRETEN (Plan gemeinsam) — Anlage %q bleibt geöffnet, Betrieb und Logbuch "
      "laufen im Abzweig %q.",
      ordner, ordner + "/sim")));
  EXPECT_TRUE(geloggt(
      base::sprintf("Trocken-Zustand: 1 fremde Datei(en) in %q bleiben liegen.", ordner + "/sim")));
  EXPECT_EQ(inhalt(ordner + "/sim/notiz.txt"), "meins");
  EXPECT_FALSE(gibtEs(ordner + "/sim/journal.json"));
  EXPECT_EQ(laufzeit("aus").Message, "Simulation");

  // Entering, driving T to B2 and leaving leave the real layout's files as they were, and the
  // plan keeps the revision an editor holds.
  EXPECT_EQ(revision(), revVorher);
  fahren(4);
  fahren(0);
  ASSERT_NO_FATAL_FAILURE(nachB2Fahren());
  ASSERT_TRUE(bisWahr([&] { return inhalt(ordner + "/sim/betrieb.json").find("B2") != std::string::npos; }));
  EXPECT_TRUE(inhalt(ordner + "/anlage.json") == anlage);
  ASSERT_TRUE(bisWahr([&] { return senden("POST", "/api/sim/leave").status == 200; }));
  EXPECT_TRUE(inhalt(ordner + "/anlage.json") == anlage);
  EXPECT_TRUE(inhalt(ordner + "/betrieb.json") == betrieb);
  EXPECT_TRUE(journalVon() == journal);
  EXPECT_TRUE(inhalt(ordner + "/gelernt.json") == gelernt);
  EXPECT_EQ(revision(), revVorher);

  // A plan edit is saved for real, with the real interfaces and none of the dry run's marks;
  // operation state and logbook go to the branch, learned data nowhere.
  ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
  const auto karteVon = [](const project::File& f) {
    auto it = f.Sections.find("followerTopo/v1");
    return it == f.Sections.end() ? std::string("-") : std::string(it->second.text());
  };
  const std::string realeKarte = karteVon(*project::LoadFolder(ordner));
  Antwort plan = senden("GET", "/api/trackplan");
  json::Value model = feld(plan.json(), {"trackPlan", "model"});
  model["settings"]["sim"] = json::Value("bearbeitet");
  base::Result<std::string> put = json::marshal(json::Value(
      json::Value::Object{{"trackPlan", json::Value(json::Value::Object{{"model", model}})}}));
  Antwort bearbeitet = senden("PUT", "/api/trackplan", *put);
  ASSERT_EQ(bearbeitet.status, 200) << bearbeitet.body;
  const double revBearbeitet = feld(bearbeitet.json(), {"revision"}).asNumber();
  ASSERT_TRUE(bisWahr([&] {
    return inhalt(ordner + "/anlage.json").find("bearbeitet") != std::string::npos &&
           gibtEs(ordner + "/sim/betrieb.json") && gibtEs(ordner + "/sim/journal.json");
  }));
  const std::string neu = inhalt(ordner + "/anlage.json");
  EXPECT_EQ(neu.find("if_sim_"), std::string::npos);
  EXPECT_EQ(neu.find("swAddrSim"), std::string::npos);
  base::Result<project::File> gelesen = project::LoadFolder(ordner);
  ASSERT_TRUE(gelesen) << gelesen.error().message();
  ASSERT_EQ(gelesen->Interfaces.size(), 3u);
  for (const project::Interface& i : gelesen->Interfaces) EXPECT_NE(i.Transport, "sim") << i.ID;
  EXPECT_EQ(gelesen->Interfaces[0].Host, z21->host());
  // The map the engine drives by is the dry run's; the saved one stays the real plan's.
  EXPECT_EQ(karteVon(*gelesen), realeKarte);
  EXPECT_FALSE(gibtEs(ordner + "/sim/gelernt.json"));
  EXPECT_EQ(inhalt(ordner + "/gelernt.json"), gelernt);

  Antwort raus = senden("POST", "/api/sim/leave");
  ASSERT_EQ(raus.status, 200) << raus.body;
  EXPECT_TRUE(geloggt(base::sprintf(
      "SIMULATION VERLASSEN — Anlage %q gilt wieder, der Trocken-Zustand ist verworfen. Hardware "
      "offline.",
      ordner)));
  EXPECT_NE(inhalt(ordner + "/anlage.json").find("bearbeitet"), std::string::npos);
  EXPECT_EQ(revision(), revBearbeitet);
  EXPECT_EQ(project::LoadFolder(ordner)->TrackPlan.Revision, static_cast<int64_t>(revBearbeitet));
  EXPECT_FALSE(gibtEs(ordner + "/sim/betrieb.json"));
  EXPECT_FALSE(gibtEs(ordner + "/sim/journal.json"));
  EXPECT_EQ(inhalt(ordner + "/sim/notiz.txt"), "meins");
}

TEST_F(SimWeltwechsel, ProjektwechselVerlaesstZuerst) {
  ASSERT_TRUE(project::Save(arbeit / "Nord.dravotalvor", nord()));
  project::File ost = nord();
  ost.Project.Name = "Ost";
  ASSERT_TRUE(project::Save(arbeit / "Ost.dravotalvor", ost));
  starten();
  oeffnen("Nord.dravotalvor");
  ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
  Antwort a =
      senden("POST", "/api/project/open", R"({"path":")" + (arbeit / "Ost.dravotalvor") + R"("})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(
      geloggt("Projekt öffnen: die Simulation läuft noch — sie wird zuerst verlassen (ihr "
              "Stand gehört zur bisherigen Anlage)."));
  const json::Value st = senden("GET", "/api/sim/state").json();
  EXPECT_FALSE(feld(st, {"active"}).asBool());
  base::MutexLock lock(server->mu);
  EXPECT_EQ(server->projectPath, arbeit / "Ost.dravotalvor");
  EXPECT_EQ(server->project.Project.Name, "Ost");
}

// A running drive order holds the way out of the dry run, also for a project change: the
// engine's refusal comes back unchanged and the dry run stays.
TEST_F(SimWeltwechsel, FahrAuftragHaeltDenWeltwechselAuf) {
  const std::string container = arbeit / "Nord.dravotalvor";
  ASSERT_TRUE(project::Save(container, nordFahrbar()));
  ASSERT_TRUE(project::Save(arbeit / "Ost.dravotalvor", nord()));
  fahrstrassen = true;
  starten();
  oeffnen("Nord.dravotalvor");
  const std::string absage = "es laufen noch Fahr-Aufträge (1) — erst anhalten";

  ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
  ASSERT_TRUE(bisWahr([&] {
    return feld(senden("GET", "/api/sim/state").json(), {"trains", "T"}).isString();
  }));

  // Leaving, and a project change that has to leave first.
  ASSERT_NO_FATAL_FAILURE(auftragStarten());
  const std::string kopie = arbeit / "Nord (Simulation)";
  Antwort oeffnen =
      senden("POST", "/api/project/open", R"({"path":")" + (arbeit / "Ost.dravotalvor") + R"("})");
  EXPECT_EQ(oeffnen.status, 409);
  EXPECT_EQ(feld(oeffnen.json(), {"ok"}).isBool() && !feld(oeffnen.json(), {"ok"}).asBool(), true);
  EXPECT_EQ(feld(oeffnen.json(), {"code"}).asString(), "sim_aktiv");
  EXPECT_EQ(feld(oeffnen.json(), {"message"}).asString(),
            "Projekt öffnen: die Simulation ließ sich nicht verlassen — " + absage);
  EXPECT_TRUE(simAn());
  EXPECT_EQ(offenerPfad(), kopie);
  Antwort raus = senden("POST", "/api/sim/leave");
  EXPECT_EQ(raus.status, 409);
  EXPECT_EQ(raus.body, absage + "\n");
  EXPECT_TRUE(simAn());
  EXPECT_EQ(offenerPfad(), kopie);
  // Refused means untouched: the virtual world ticks on, T's order still runs, the engine kept
  // its state.
  const int64_t takte = weltTakte();
  EXPECT_TRUE(bisWahr([&] { return weltTakte() > takte + 10; })) << "die virtuelle Anlage steht";
  EXPECT_NE(senden("GET", "/api/follower/routes").body.find(R"("train":"T")"), std::string::npos);
  EXPECT_EQ(geloggtMal("Engine-Zustand geleert (Simulation verlassen)"), 0u);
  ASSERT_EQ(senden("POST", "/api/follower/stop?train=T&emergency=1").status, 200);
  ASSERT_TRUE(bisWahr([&] { return senden("POST", "/api/sim/leave").status == 200; }));
  EXPECT_EQ(offenerPfad(), container);
  EXPECT_EQ(geloggtMal("Engine-Zustand geleert (Simulation verlassen)"), 1u);
  EXPECT_EQ(weltTakte(), -1);
}

// A dry run on a copy leaves the container byte for byte as it was: a train driven to B2 and a
// locomotive turned in the virtual world, the world left again. What the dry run did stays in
// the copy, and the real world's remembered direction is the real one again.
TEST_F(SimWeltwechsel, KopieLaesstDieAnlagendateiStehen) {
  const std::string container = arbeit / "Nord.dravotalvor";
  ASSERT_TRUE(project::Save(container, nordFahrbar()));
  project::File vorher = nord();
  vorher.Project.Name = "Vorher";
  vorher.TrackPlan.Revision = nordFahrbar().TrackPlan.Revision + 5;
  ASSERT_TRUE(project::Save(arbeit / "Vorher.dravotalvor", vorher));
  fahrstrassen = true;
  starten();
  oeffnen("Nord.dravotalvor");
  // The open's own save of the computed map has reached the container.
  ASSERT_TRUE(bisWahr([&] {
    base::Result<project::File> f = project::Load(container);
    return f && f->Sections.find("followerTopo/v1") != f->Sections.end();
  }));
  // Opened again after a project of a higher plan revision, its map already stored: Nord's
  // plan is renumbered in memory only, and nothing is owed.
  oeffnen("Vorher.dravotalvor");
  const std::string gespeichert = inhalt(container);
  oeffnen("Nord.dravotalvor");
  EXPECT_TRUE(inhalt(container) == gespeichert)
      << containerUnterschied(gespeichert, inhalt(container));
  const std::string echt = inhalt(container);
  const auto richtungImProjekt = [&] {
    base::MutexLock lock(server->mu);
    auto it = server->project.Sections.find("locoDir/v1");
    return it == server->project.Sections.end() ? std::string("-") : std::string(it->second.text());
  };
  const std::string richtungVorher = richtungImProjekt();
  const std::string lokVorher = server->lok().lastLocoDir(3);

  ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
  EXPECT_TRUE(inhalt(container) == echt) << "betreten schreibt nichts, was nicht fällig war";
  ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
  ASSERT_TRUE(bisWahr([&] {
    return feld(senden("GET", "/api/sim/state").json(), {"trains", "T"}).isString();
  }));
  ASSERT_NO_FATAL_FAILURE(nachB2Fahren());
  // A hand throttle turns the locomotive in the virtual world.
  Antwort rueck = senden("POST", "/api/loco/speed",
                         R"({"interfaceId":"z","protocol":"dcc","address":3,"speedSteps":128,)"
                         R"("speed":0,"direction":"reverse"})");
  ASSERT_EQ(rueck.status, 200) << rueck.body;
  ASSERT_TRUE(bisWahr([&] { return server->lok().lastLocoDir(3) == "reverse"; }));
  const std::string kopie = arbeit / "Nord (Simulation)";
  ASSERT_TRUE(bisWahr([&] {
    base::Result<project::File> f = project::LoadFolder(kopie);
    return f && f->Trains.front().Placement && f->Trains.front().Placement->BlockID == "B2";
  })) << "die Fahrt landet in der Kopie";

  ASSERT_TRUE(bisWahr([&] { return senden("POST", "/api/sim/leave").status == 200; }));
  EXPECT_TRUE(inhalt(container) == echt) << containerUnterschied(echt, inhalt(container));
  EXPECT_EQ(server->lok().lastLocoDir(3), lokVorher);
  EXPECT_EQ(richtungImProjekt(), richtungVorher);
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->project.Trains.front().Placement->BlockID, "B1");
  }
  // Everything owed is written when the server stops.
  beenden();
  EXPECT_TRUE(inhalt(container) == echt)
      << "der Container hat sich geändert:\n" << containerUnterschied(echt, inhalt(container));
}

// A start that resumes the last project writes nothing when nothing changed: the driving map
// computed again is the one stored, and the stop has nothing owed to write.
TEST_F(SimWeltwechsel, ProgrammstartSchreibtNichtsOhneAenderung) {
  for (const bool ordner : {true, false}) {
    const std::string name = ordner ? "Sued" : "Nord.dravotalvor";
    SCOPED_TRACE(name);
    const std::string pfad = arbeit / name;
    ASSERT_TRUE(ordner ? project::SaveFolder(pfad, nord()) : project::Save(pfad, nord()));
    schreiben(konfig / "Dravo-TALVOR/workspace.json",
              R"({"version":1,"dir":"","lastPath":")" + pfad + R"("})");
    const std::string datei = ordner ? pfad + "/anlage.json" : pfad;
    std::string vorher;
    for (int lauf = 0; lauf < 2; ++lauf) {
      serverStarten();
      // The program's start-up resumes the last project.
      server->projektLauf().LoadProjectWorkspaceSettings();
      ASSERT_TRUE(bisWahr([&] { return geloggt("Fahr-Landkarte aus dem Plan gerechnet"); }));
      ASSERT_TRUE(geloggt("Projekt fortgesetzt: " + pfad));
      beenden();
      if (lauf > 0) break;
      // The first run stored the map it computed. A time of change long past shows any save
      // of the second run, however fast it comes.
      base::Result<project::File> f = project::Load(pfad);
      ASSERT_TRUE(f) << f.error().message();
      f->Project.Modified = "2020-01-02T03:04:05+01:00";
      ASSERT_TRUE(ordner ? project::SaveFolder(pfad, *f) : project::Save(pfad, *f));
      vorher = inhalt(datei);
    }
    EXPECT_TRUE(inhalt(datei) == vorher);
  }
}

// Going back to a snapshot leaves the dry run first; the snapshot is the real project's. A copy
// has snapshots of its own, which are not the real layout's: after leaving, the container has
// none. A shared plan's folder is the real one throughout.
TEST_F(SimWeltwechsel, StandZurueckGiltDerEchtenAnlage) {
  for (const bool ordner : {false, true}) {
    const std::string name = ordner ? "Sued" : "Nord.dravotalvor";
    SCOPED_TRACE(name);
    const std::string pfad = arbeit / name;
    ASSERT_TRUE(ordner ? project::SaveFolder(pfad, nord()) : project::Save(pfad, nord()));
    if (!server) starten();
    oeffnen(name);
    ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
    Antwort stand = senden("POST", "/api/staende/sichern", R"({"name":"im Trockenen"})");
    ASSERT_EQ(stand.status, 200) << stand.body;
    const std::string id = feld(stand.json(), {"stand", "id"}).asString();

    Antwort zurueck = senden("POST", "/api/staende/zurueck", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(
        geloggt("Stand zurück: die Simulation läuft noch — sie wird zuerst verlassen (ihr Stand "
                "gehört zur bisherigen Anlage)."));
    EXPECT_FALSE(simAn());
    if (ordner) {
      EXPECT_EQ(zurueck.status, 200) << zurueck.body;
      EXPECT_EQ(feld(zurueck.json(), {"path"}).asString(), pfad);
    } else {
      EXPECT_EQ(zurueck.status, 409) << zurueck.body;
      EXPECT_EQ(feld(zurueck.json(), {"code"}).asString(), "kein_ordner");
    }
    EXPECT_EQ(offenerPfad(), pfad);
  }
}

// The sensor overview of the track editor in a dry run: the plan as the dry run sees it, only
// its enabled devices named, no single feedback station offered.
TEST_F(SimWeltwechsel, MelderZentralenImTrockenbetrieb) {
  project::File f = nord();
  for (json::Value& b : f.TrackPlan.Model["blocks"].asArray())
    if (b["id"].asString() == "B1") b["fbInterfaceId"] = json::Value("aus");
  ASSERT_TRUE(project::Save(arbeit / "Nord.dravotalvor", f));
  starten();
  oeffnen("Nord.dravotalvor");
  const auto text = [](const json::Value& v) { return v.isString() ? v.asString() : "-"; };
  const auto eintrag = [&](const json::Value& a, std::string_view key) {
    return std::pair<std::string, std::string>(text(feld(a, {"zentralen", key, "itf"})),
                                               text(feld(a, {"zentralen", key, "quelle"})));
  };
  using Paar = std::pair<std::string, std::string>;

  Antwort echt = senden("GET", "/api/melder/zentralen");
  ASSERT_EQ(echt.status, 200) << echt.body;
  EXPECT_EQ(text(feld(echt.json(), {"einzige"})), "z") << echt.body;
  EXPECT_EQ(eintrag(echt.json(), "b:B1"), Paar("aus", "gespeichert"));
  EXPECT_EQ(eintrag(echt.json(), "b:B2"), Paar("lan", "geloescht"));

  ASSERT_EQ(senden("POST", "/api/sim/enter").status, 200);
  Antwort trocken = senden("GET", "/api/melder/zentralen");
  ASSERT_EQ(trocken.status, 200) << trocken.body;
  const json::Value t = trocken.json();
  EXPECT_EQ(text(feld(t, {"einzige"})), "") << trocken.body;
  // Sensors of a disabled or missing device report device-less in the dry run.
  EXPECT_EQ(eintrag(t, "b:B1"), Paar("z", "einzige"));
  EXPECT_EQ(eintrag(t, "b:B2"), Paar("z", "einzige"));
  for (const auto& [key, e] : feld(t, {"zentralen"}).asObject()) {
    for (const char* glied : {"itf", "gezeichnetAn"}) {
      const std::string itf = text(feld(e, {glied}));
      EXPECT_TRUE(itf == "-" || itf.empty() || itf == "z" || itf == "d")
          << key << " " << glied << " " << itf;
    }
  }
  // The answer changes with the dry run, and so does its tag.
  EXPECT_NE(echt.kopf.at("etag"), trocken.kopf.at("etag"));
  ASSERT_EQ(senden("POST", "/api/sim/leave").status, 200);
  EXPECT_EQ(senden("GET", "/api/melder/zentralen").body, echt.body);
}

}  // namespace
}  // namespace talvor::server
