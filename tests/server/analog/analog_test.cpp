// Analog locomotives on a server built against the simulated clock: the checks of every command
// path, the booster firmware check and its logbook memory, the forced 28 steps on reload and on
// save, the ordering of a save and the stop locks with the interruption views.
#include "server/analog/analog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "follower/eingang.h"
#include "server/ablauf/ablauf.h"
#include "server/bus/bus.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/sim/sim.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
namespace db = sirdal::dravobus;
using project::testing::lok;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The product ID in DeviceID is what makes a station an Ostrel for the checks. An interface built
// without it, like "dcc" below with DeviceID 1, gets the refusal "kein_ostrel".
project::Interface ostrel(const std::string& id) {
  project::Interface i = project::testing::itf(id, "Ostrel " + id);
  i.DeviceID = drv::kProduktOstrel;
  return i;
}

// The analog number goes into the ordinary Address field. The step count starts at the forced
// value of 28, so a test that wants a step change has to set another count itself.
project::Loco analog(const std::string& id, int64_t nummer, const std::string& itf) {
  project::Loco l = lok(id, "Analog " + id, "analog", nummer);
  l.Interface = itf;
  l.SpeedSteps = 28;
  return l;
}

// The name is built from the address, so booster(5, ...) shows up as „B5“ in the expected refusal
// sentences.
db::Module booster(int64_t adresse, int64_t typ, std::string fw, bool bootloader = false) {
  return db::Module{.Address = adresse,
                    .Type = typ,
                    .Name = "B" + std::to_string(adresse),
                    .Firmware = std::move(fw),
                    .Bootloader = bootloader};
}

// The time is set on purpose: a state without one counts as not read, and every firmware case
// would then end in the unread refusal instead of its own.
db::State busMit(std::vector<db::Module> module, std::string fehler = "") {
  db::State st;
  st.Updated = base::Time::fromUnix(1700000000);
  st.Modules = std::move(module);
  st.Error = std::move(fehler);
  return st;
}

// Turns a missing refusal into an empty string, so the tables can write "" for "allowed" and
// compare all cases the same way.
std::string grundVon(const std::optional<drv::AnalogAbsage>& a) { return a ? a->Grund : ""; }

// Base of the server tests here. Project and bus state are written under s->mu, while results are
// read from the logbook, the process log, the engine's inbox and the save counter. The public
// checks are called after these helpers have given the lock back.
class AnalogServer : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    // The save hook is replaced by a counter, so a test sees how often a save was requested
    // without one being carried out.
    s->projektLauf().scheduleFollowerSave = [this] { ++saves; };
  }
  // Runs f with s->mu held, for reading as well as changing the project. Several changes made in
  // one call therefore appear to the server together.
  void projekt(const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  // Replaces the whole state of one station's bus. nullopt stores a null pointer, which stands for
  // a bus that was never read, unlike a state that was read and has no modules.
  void bus(const std::string& itf, std::optional<db::State> st) {
    base::MutexLock lock(s->mu);
    s->bus().busStateSetzenLocked(itf,
                                  st ? std::make_shared<const db::State>(std::move(*st)) : nullptr);
  }
  // Copies the matching entries in logbook order, oldest first, so the tests can look at them
  // after the lock is released.
  std::vector<json::Value> logbuch(std::string_view kind) {
    base::MutexLock lock(s->mu);
    std::vector<json::Value> out;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == kind)
        out.push_back(e);
    return out;
  }
  // A missing key and a value that is not a string both read as "". An expectation of "" therefore
  // also holds when the entry has no such key.
  static std::string text(const json::Value& e, std::string_view key) {
    const json::Value* v = e.find(key);
    return v && v->isString() ? v->asString() : "";
  }
  std::vector<std::string> logZeilenMit(std::string_view teil) {
    std::vector<std::string> out;
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) out.push_back(z);
    return out;
  }
  // Empties the inbox while reading it. A second call returns just what arrived since the first,
  // and a full inbox has room again afterwards.
  std::vector<follower::followerInput> posteingang() {
    std::vector<follower::followerInput> out;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      out.push_back(std::move(*m));
    return out;
  }

  std::unique_ptr<Server> s;
  int saves = 0;
};

// --- Checks ---

class AnalogChecks : public AnalogServer {
 protected:
  // The records are laid out so that each refusal has its own case: A1 to A3 share one Ostrel, D1
  // and D2 share the number 20020 across two stations, K sits on a station that is no Ostrel, and
  // E names an interface that does not exist. Only "ost" gets a bus state, with firmware that just
  // passes, so the booster check stays out of the way.
  void SetUp() override {
    AnalogServer::SetUp();
    projekt([](project::File& p) {
      project::Interface dcc = project::testing::itf("dcc", "Zentrale");
      dcc.DeviceID = 1;
      p.Interfaces = {ostrel("ost"), ostrel("ost2"), dcc};
      p.Locos = {analog("A1", 20001, "ost"),  analog("A2", 20002, "ost"),
                 analog("A3", 20003, "ost"),  analog("D1", 20020, "ost"),
                 analog("D2", 20020, "ost2"), analog("K", 20030, "dcc"),
                 analog("E", 20040, "weg"),   lok("L3", "Digital", "dcc", 3)};
    });
    bus("ost", busMit({booster(5, 3, "v04.07")}));
  }
  std::string aktiv(const std::string& itf) {
    base::MutexLock lock(s->mu);
    const project::Loco* l = analogAktivIn(&s->project, itf);
    return l ? l->ID : "";
  }
  // Overwrites the record's whole Options object. Marks on other records stay, so a test that
  // moves the mark has to clear the old one itself.
  void markieren(const std::string& id, json::Value wert) {
    projekt([&](project::File& p) {
      for (project::Loco& l : p.Locos)
        if (l.ID == id) l.Options = json::Value(json::Value::Object{{"analogAktiv", wert}});
    });
  }
};

TEST_F(AnalogChecks, TheActiveChannelIsTheFirstMarkedRecordElseTheFirst) {
  EXPECT_EQ(aktiv("ost"), "A1");
  EXPECT_EQ(aktiv("dcc"), "K");
  EXPECT_EQ(aktiv(""), "");
  EXPECT_EQ(aktiv("keine"), "");
  // The mark beats the record order: A3 is last on this station and still wins over A1.
  markieren("A3", true);
  EXPECT_EQ(aktiv("ost"), "A3");
  EXPECT_EQ(s->analog().analogAktiveNummer("ost"), 20003);
  struct Fall {
    json::Value wert;
    bool gesetzt;
  };
  // The accepted values are the boolean true and the exact strings "yes", "true" and "1". Case
  // matters for the strings, and the number 1 is no mark.
  for (const Fall& f : std::vector<Fall>{{json::Value("yes"), true},
                                         {json::Value("true"), true},
                                         {json::Value("1"), true},
                                         {json::Value("Yes"), false},
                                         {json::Value("TRUE"), false},
                                         {json::Value(1), false},
                                         {json::Value(false), false}}) {
    // A null value does not count as a mark. Without this step A3 would still be marked from
    // above, and the rejected values would yield A3 instead of falling back to A1.
    markieren("A3", json::Value());
    markieren("A2", f.wert);
    EXPECT_EQ(aktiv("ost"), f.gesetzt ? "A2" : "A1") << json::marshal(f.wert).value();
  }
}

TEST_F(AnalogChecks, TheLocomotiveCheckByNumberAndInterface) {
  struct Fall {
    std::string itf, proto;
    int64_t nummer;
    bool stopp;
    std::string grund;
  };
  // The analog range runs from 20001 to 32767, so a digital locomotive is refused at both ends and
  // allowed at 20000 and 32768. 20099 lies inside the range but has no record, which gives
  // "nummer". A stop lifts just the "nicht_aktiv" refusal: 20002 may be stopped although A1 is
  // active, while a duplicate number, a wrong station or a missing Ostrel refuses the stop too. "
  // Analog " shows that the protocol is compared without blanks or case.
  const std::vector<Fall> faelle = {
      {"dcc", "dcc", 20000, false, ""},
      {"dcc", "dcc", 20001, false, "digital_nummer"},
      {"dcc", "motorola", 32767, true, "digital_nummer"},
      {"dcc", "dcc", 32768, false, ""},
      {"ost", "analog", 32768, false, "nummer"},
      {"ost", "analog", 0, false, "nummer"},
      {"ost", "analog", 20099, false, "nummer"},
      {"ost", "analog", 20020, false, "nummer_doppelt"},
      {"ost2", " Analog ", 20020, true, "nummer_doppelt"},
      {"dcc", "analog", 20030, false, "kein_ostrel"},
      {"ost", "analog", 20040, true, "kein_ostrel"},
      {"ost", "analog", 20001, false, ""},
      {"ost", "analog", 20002, true, ""},
      {"ost", "analog", 20002, false, "nicht_aktiv"},
      {"ost2", "analog", 20002, true, "falsche_zentrale"},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(grundVon(s->analog().analogLokPruefen(f.itf, f.proto, f.nummer, f.stopp)), f.grund)
        << f.itf << " " << f.proto << " " << f.nummer << " " << f.stopp;
  // The refusal's text is the reason's sentence alone.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20099, false),
            "Diese Analoglok hat keine gültige Analog-Nummer (ab 20001).");
}

TEST_F(AnalogChecks, FunctionAndCVChecks) {
  struct Fall {
    std::string proto;
    int64_t nummer;
    std::string funktion, cv;
  };
  // With the analog protocol the number plays no part, as 99999 shows. A digital protocol with a
  // number from the analog range is refused for both, but with different reasons: "digital_nummer"
  // for functions and "cv" for CVs.
  for (const Fall& f : std::vector<Fall>{{"dcc", 3, "", ""},
                                         {"analog", 20001, "funktionen", "cv"},
                                         {"ANALOG", 99999, "funktionen", "cv"},
                                         {"dcc", 20001, "digital_nummer", "cv"},
                                         {"mfx", 32768, "", ""}}) {
    EXPECT_EQ(grundVon(analogFunktionSperre(f.proto, f.nummer)), f.funktion) << f.proto << f.nummer;
    EXPECT_EQ(grundVon(analogCVSperre(f.proto, f.nummer)), f.cv) << f.proto << f.nummer;
  }
  EXPECT_TRUE(s->analog().istAnalogLok("A1"));
  EXPECT_FALSE(s->analog().istAnalogLok("L3"));
  EXPECT_FALSE(s->analog().istAnalogLok("fehlt"));
}

TEST_F(AnalogChecks, AMultipleTractionWithAnAnalogLocomotive) {
  // T couples a digital and an analog locomotive, while S has A1 alone. One analog locomotive by
  // itself is no multiple traction, so S yields no name below.
  projekt([](project::File& p) {
    project::Train t = project::testing::zug("T", {"L3", "A1"});
    t.Name = "Güterzug";
    p.Trains = {t, project::testing::zug("S", {"A1"})};
  });
  const std::string traktion =
      "Mehrfachtraktion mit einer Analoglok ist in dieser Version "
      "gesperrt. (Zug „Güterzug“)";
  {
    base::MutexLock lock(s->mu);
    // The result is the display name of the analog member, not its ID, and is empty when the train
    // is allowed.
    EXPECT_EQ(analogTraktionIn(s->project, s->project.Trains[0]), "Analog A1");
    EXPECT_EQ(analogTraktionIn(s->project, s->project.Trains[1]), "");
  }
  // Unplaced, the throttle may drive it.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  projekt(
      [](project::File& p) { p.Trains[0].Placement = project::TrainPlacement{.BlockID = "b1"}; });
  // The placement is the one thing that changed since the last call, so it alone brings the
  // refusal. The stop on the next line still passes.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false), traktion);
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, true), "");
}

// --- Booster firmware ---

TEST(AnalogBooster, TheFirmwareTable) {
  struct Fall {
    db::Module m;
    bool ok;
    std::string grund;
  };
  // The minimum depends on the module type: v04.07 for type 3, v01.13 for type 6 and v01.10 for
  // type 7. The parts are compared as numbers, so " 4.7 " equals v04.07 and passes. Text without a
  // second part, empty text and v00.00 are "unbekannt" rather than "alt". The bootloader flag wins
  // over any version, even v09.99.
  const std::vector<Fall> faelle = {
      {booster(1, 3, "v04.06"), false, "alt"},
      {booster(1, 3, "v04.07"), true, ""},
      {booster(1, 3, " 4.7 "), true, ""},
      {booster(1, 3, "v05.00"), true, ""},
      {booster(1, 3, "v4"), false, "unbekannt"},
      {booster(1, 3, ""), false, "unbekannt"},
      {booster(1, 3, "v00.00"), false, "unbekannt"},
      {booster(1, 3, "v09.99", true), false, "bootloader"},
      {booster(1, 6, "v01.12"), false, "alt"},
      {booster(1, 6, "v01.13"), true, ""},
      {booster(1, 7, "v01.09"), false, "alt"},
      {booster(1, 7, "v01.10"), true, ""},
  };
  for (const Fall& f : faelle) {
    // With one booster per bus, the overall release has to equal that booster's own result.
    const drv::AnalogBoosterPruefung p = analogBoosterPruefen(true, busMit({f.m}));
    ASSERT_EQ(p.Booster.size(), 1u);
    EXPECT_TRUE(p.Gelesen);
    EXPECT_EQ(p.Frei, f.ok) << f.m.Type << " " << f.m.Firmware;
    EXPECT_EQ(p.Booster[0].OK, f.ok) << f.m.Type << " " << f.m.Firmware;
    EXPECT_EQ(p.Booster[0].Grund, f.grund) << f.m.Type << " " << f.m.Firmware;
  }
  // Other module types are not checked; a bus without boosters is read and free.
  const drv::AnalogBoosterPruefung ohne =
      analogBoosterPruefen(true, busMit({booster(2, 5, ""), booster(3, 10, "")}));
  EXPECT_TRUE(ohne.Gelesen && ohne.Frei && ohne.Booster.empty());
  // Without boosters the list is written as an empty array, not as null.
  EXPECT_EQ(json::marshal(ohne).value(), R"({"gelesen":true,"frei":true,"liste":[]})");
  EXPECT_FALSE(analogBoosterSperre(ohne));
}

TEST(AnalogBooster, RefusalSentences) {
  // One failing booster gives one sentence in Detail. The common introduction is added by
  // Nachricht(), which the next case compares in full.
  drv::AnalogBoosterPruefung p = analogBoosterPruefen(true, busMit({booster(6, 6, "v01.12")}));
  std::optional<drv::AnalogAbsage> a = analogBoosterSperre(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Grund, "booster");
  EXPECT_EQ(a->Detail, "„B6“ (Adresse 6) hat Firmware v01.12, Analog braucht ab v01.13.");
  db::Module ohneName = booster(4, 3, "");
  // A name of blanks counts as no name, so the sentence falls back to „Dravo-Booster“ and the
  // address is what tells the boosters apart.
  ohneName.Name = " ";
  // Two failing boosters are both named, joined by a semicolon in module order. Each gives the
  // minimum of its own type: v04.07 for type 3 and v01.10 for type 7.
  p = analogBoosterPruefen(true, busMit({ohneName, booster(9, 7, "v01.00", true)}));
  a = analogBoosterSperre(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Nachricht(),
            "Die Booster dieses Ostrels sind für Analog nicht freigegeben — „Dravo-Booster“ "
            "(Adresse 4): Firmware unbekannt — Analog braucht ab v04.07.; „B9“ (Adresse 9) ist im "
            "Bootloader — Analog braucht Firmware ab v01.10.");
  // Not read: no state, no time, or an error without modules; an error with modules is checked.
  EXPECT_FALSE(analogBoosterPruefen(false, busMit({})).Gelesen);
  EXPECT_FALSE(analogBoosterPruefen(true, db::State{}).Gelesen);
  EXPECT_FALSE(analogBoosterPruefen(true, busMit({}, "keine Antwort")).Gelesen);
  // The modules arrived despite the error text, so the old firmware is judged and the reason is
  // the booster itself, not an unread bus.
  p = analogBoosterPruefen(true, busMit({booster(5, 3, "v04.06")}, "Messwerte: keine Antwort"));
  EXPECT_TRUE(p.Gelesen);
  EXPECT_FALSE(p.Frei);
  // An unread bus has its own reason, so a caller can tell "not known yet" from "too old".
  EXPECT_EQ(grundVon(analogBoosterSperre(analogBoosterPruefen(false, {}))), "booster_ungelesen");
}

TEST(AnalogBooster, APollWithoutFirmwareKeepsThePreviousOne) {
  const db::State alt = busMit({booster(5, 3, "v04.07"), booster(6, 3, "v04.07"),
                                booster(7, 3, "v04.07", true), booster(8, 6, "v01.13")});
  // One case per address: 5 has only a blank and takes over v04.07, 6 keeps its newer text, 7 was
  // in the bootloader before, 8 changed from type 6 to type 3, and 9 is new on the bus.
  db::State neu = busMit({booster(5, 3, " "), booster(6, 3, "v04.08"), booster(7, 3, ""),
                          booster(8, 3, ""), booster(9, 3, "")});
  analogFirmwareMitnehmen(neu, alt);
  std::vector<std::string> fw;
  for (const db::Module& m : neu.Modules) fw.push_back(m.Firmware);
  // Own text kept; a bootloader, another type or no previous module gives nothing.
  EXPECT_THAT(fw, ElementsAre("v04.07", "v04.08", "", "", ""));
}

TEST_F(AnalogChecks, TheBoosterRefusalReachesTheLogbookOncePerText) {
  bus("ost", busMit({booster(5, 3, "v04.06")}));
  // Eleven refused commands in a row must leave one entry. The throttle gets a short pointer to
  // the logbook, and the full sentence stands there.
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false),
              "Analog gesperrt — siehe Logbuch.");
  std::vector<json::Value> e = logbuch("geraet");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(text(e[0], "name"), "Ostrel ost");
  EXPECT_EQ(e[0].find("sev")->asNumber(), 2);
  EXPECT_EQ(text(e[0], "msg"),
            "Die Booster dieses Ostrels sind für Analog nicht freigegeben — „B5“ (Adresse 5) hat "
            "Firmware v04.06, Analog braucht ab v04.07.");
  // A stop is never refused.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, true), "");
  // Another version changes the sentence, so it counts as a new text and is written although the
  // check has not passed in between.
  bus("ost", busMit({booster(5, 3, "v04.05")}));
  EXPECT_NE(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  EXPECT_EQ(logbuch("geraet").size(), 2u);
  // A passed check forgets the text: the same refusal later is written again.
  bus("ost", busMit({booster(5, 3, "v04.07")}));
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  // Dropping the state makes the bus unread. This refusal has a different sentence again and
  // becomes the third entry, read below as e[2].
  bus("ost", std::nullopt);
  EXPECT_NE(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  e = logbuch("geraet");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(text(e[2], "msg"),
            "Der Dravo-Bus dieses Ostrels ist noch nicht gelesen — ob seine Booster Analog "
            "können, ist unbekannt.");
}

TEST_F(AnalogChecks, TheDryRunDrivesWithoutTheBoosterCheck) {
  // A booster that would refuse, and then a bus never read: the station driven through the dry
  // run's driver checks neither.
  bus("ost", busMit({booster(5, 3, "v04.06")}));
  // A registry of its own that holds just the simulation driver. The server's drivers are swapped
  // for it below.
  auto simulator = std::make_shared<drv::Registry>();
  ASSERT_TRUE(simulator->Register(std::make_shared<sirdal::drivers::sim::Driver>()));
  // Registry, interface settings and both online states change under one lock, so no check can see
  // the station half switched over.
  projekt([&](project::File& p) {
    project::Interface& ost = p.Interfaces.front();
    ost.Transport = "sim";
    ost.Enabled = true;
    ost.Capabilities = {"drive"};
    s->drivers = simulator;
    s->hardwareOnline = true;
    s->treiber().statusesLocked()["ost"].Online = true;
  });
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  bus("ost", std::nullopt);
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false), "");
  EXPECT_TRUE(logbuch("geraet").empty());
  // The other checks still run there.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20002, false),
            drv::AnalogAbsage{.Grund = "nicht_aktiv"}.Nachricht());
  // The same station on real hardware is checked again.
  projekt([&](project::File&) { s->drivers = std::make_shared<drv::Registry>(); });
  // Transport still says "sim" here; just the registry was replaced by an empty one. The booster
  // check is therefore skipped because of the driver behind the station, not because of the
  // transport's name. The bus is still unread, which gives the one logbook entry.
  EXPECT_EQ(s->analog().analogReglerSperre("ost", "analog", 20001, false),
            "Analog gesperrt — siehe Logbuch.");
  EXPECT_EQ(logbuch("geraet").size(), 1u);
}

// --- Step count ---

TEST(AnalogStufen, ForcedToTwentyEight) {
  // vorher is the step count before the change, and gabVorher tells whether there was a record
  // before. teile holds the expected parts of the log message.
  struct Fall {
    int64_t vorher;
    bool gabVorher;
    std::vector<int64_t> vor, rueck;
    std::vector<std::string> teile;
  };
  const std::vector<int64_t> vierzehn(14, 5);
  // 128 is reported as 126, and 0 or a negative count is left out of the sentence. Without a
  // previous record the step part is missing, but the curve is still dropped. Two entries forward
  // and two in reverse are reported as 2 steps, not 4. A curve of zeros is cleared without a
  // message part. A previous count of 28 leaves the curve alone and says nothing.
  const std::vector<Fall> faelle = {
      {14,
       true,
       vierzehn,
       {},
       {"auf 28 Fahrstufen umgestellt (bisher 14)",
        "Lok-Kennlinie verworfen (14 Stufen, mit der alten Stufenzahl gemessen)"}},
      {0, true, {}, {}, {"auf 28 Fahrstufen umgestellt"}},
      {-3, true, {}, {}, {"auf 28 Fahrstufen umgestellt"}},
      {128, true, {}, {}, {"auf 28 Fahrstufen umgestellt (bisher 126)"}},
      {14,
       false,
       {3, 0},
       {0, 4},
       {"Lok-Kennlinie verworfen (2 Stufen, mit der alten Stufenzahl gemessen)"}},
      {126, true, {0, 0}, {}, {"auf 28 Fahrstufen umgestellt (bisher 126)"}},
      {28, true, vierzehn, {}, {}},
  };
  for (const Fall& f : faelle) {
    project::Loco l = lok("A", "BR 80", "analog", 20001);
    // The record says 14 in every case, so the expected "bisher 126" proves that the message takes
    // its count from the argument.
    l.SpeedSteps = 14;
    l.SpeedCurve.Forward = f.vor;
    l.SpeedCurve.Reverse = f.rueck;
    // The source serves as a marker: if it is empty afterwards, the curve was reset as a whole and
    // not just its entries.
    l.SpeedCurve.Quelle = "gemessen";
    // Without a project there is no learned curve and no train to look at, so only the record
    // itself is handled.
    const analogStufenMeldung m = analogStufenFest(nullptr, l, f.vorher, f.gabVorher);
    EXPECT_EQ(l.SpeedSteps, 28);
    EXPECT_EQ(m.name, "BR 80");
    EXPECT_EQ(m.teile, f.teile) << f.vorher;
    // The curve goes exactly when the count changed and it had entries.
    const bool verworfen = f.vorher != 28 && (!f.vor.empty() || !f.rueck.empty());
    EXPECT_EQ(l.SpeedCurve.Quelle.empty(), verworfen) << f.vorher;
  }
}

// A learned curve is judged by its own step count, not by that of the locomotive. A's curve has no
// count and goes; B's was measured with 28 and stays, although B itself changes from 14.
TEST(AnalogStufen, ALearnedCurveOfAnotherCountGoesWithTheResetOfTheTrainsItLeads) {
  project::File p;
  p.Locos = {lok("A", "BR 80", "analog", 20001), lok("B", "V 60", "analog", 20002)};
  p.Trains = {project::testing::zug("T1", {"A"}), project::testing::zug("T2", {"B", "A"}),
              project::testing::zug("T3", {"A", "B"})};
  p.Eingelernt["A"] = project::TrainLearnedCurve{};             // no count recorded
  p.Eingelernt["B"] = project::TrainLearnedCurve{.Steps = 28};  // measured with 28
  analogStufenMeldung m = analogStufenFest(&p, p.Locos[0], 14, true);
  EXPECT_FALSE(p.Eingelernt.contains("A"));
  EXPECT_THAT(m.teile, ElementsAre("auf 28 Fahrstufen umgestellt (bisher 14)",
                                   "eingelernte Kennlinie verworfen — Einlernen an, sie lernt mit "
                                   "28 Stufen neu"));
  // Only trains with A in first place are to be reset. T2 contains A too, but B leads it.
  EXPECT_THAT(m.zuege, ElementsAre("T1", "T3"));
  m = analogStufenFest(&p, p.Locos[1], 14, true);
  EXPECT_TRUE(p.Eingelernt.contains("B"));
  // B leads T2, yet no reset is asked for, because its learned curve was kept.
  EXPECT_TRUE(m.zuege.empty());
}

TEST_F(AnalogServer, TheReloadStepChangesLogsAndSavesOnlyWhatIsNotTwentyEight) {
  projekt([](project::File& p) {
    p.Interfaces = {ostrel("ost")};
    // A has 14 steps and a curve to match, so it must change. B is already at 28 and has only a
    // learned curve of 14 steps, which the reload leaves in place.
    project::Loco a = analog("A", 20001, "ost");
    a.Name = "BR 80";
    a.SpeedSteps = 14;
    a.SpeedCurve.Forward = std::vector<int64_t>(14, 7);
    p.Locos = {a, analog("B", 20002, "ost")};
    p.Trains = {project::testing::zug("T", {"A"})};
    p.Eingelernt["B"] = project::TrainLearnedCurve{.Steps = 14};
  });
  s->analog().analogStufenBeimLaden();
  // One pass over all locomotives requests one save.
  EXPECT_EQ(saves, 1);
  EXPECT_THAT(logZeilenMit("Analoglok"),
              ElementsAre(HasSubstr("Analoglok „BR 80“: auf 28 Fahrstufen umgestellt (bisher 14); "
                                    "Lok-Kennlinie verworfen (14 Stufen, mit der alten "
                                    "Stufenzahl gemessen).")));
  projekt([](project::File& p) {
    EXPECT_EQ(p.Locos[0].SpeedSteps, 28);
    EXPECT_TRUE(p.Locos[0].SpeedCurve.Forward.empty());
    // All at 28: a learned curve of another count is left alone.
    EXPECT_TRUE(p.Eingelernt.contains("B"));
  });
  // The second pass finds nothing but 28 and must neither log nor save again. Otherwise each
  // reload would cause another write.
  s->analog().analogStufenBeimLaden();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(logZeilenMit("Analoglok").size(), 1u);
}

TEST_F(AnalogServer, AFullInboxLosesTheResetWithALogLine) {
  projekt([](project::File& p) {
    project::Loco a = analog("A", 20001, "ost");
    a.SpeedSteps = 14;
    p.Locos = {a};
    p.Trains = {project::testing::zug("T", {"A"})};
    p.Eingelernt["A"] = project::TrainLearnedCurve{};
  });
  // Fills the inbox with empty messages until offer reports that there is no more room.
  while (s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  s->analog().analogStufenBeimLaden();
  EXPECT_EQ(logZeilenMit("Engine-Kanal voll").size(), 1u);
  // With room, the reset reaches the engine.
  posteingang();
  // The first pass has already forced 28 steps, so count and learned curve are set up again.
  // Without both there would be no reset to send.
  projekt([](project::File& p) {
    p.Locos[0].SpeedSteps = 14;
    p.Eingelernt["A"] = project::TrainLearnedCurve{};
  });
  s->analog().analogStufenBeimLaden();
  std::vector<follower::followerInput> m = posteingang();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].reset, "T");
}

// --- Ordering on save ---

class AnalogOrdnen : public AnalogServer {
 protected:
  // The incoming version `neu` ordered against the open project `alt`.
  project::File ordnen(project::File alt, project::File neu) {
    base::MutexLock lock(s->mu);
    s->project = std::move(alt);
    // The incoming version starts with the open project's logbook and learned curves, as the
    // ordering adds its entries to the incoming version. Entries found in the result beyond these
    // come from the ordering.
    neu.Logbuch = s->project.Logbuch;
    neu.Eingelernt = s->project.Eingelernt;
    // The lock is taken in the enclosing function, which the static analysis does not see from
    // inside a lambda. The analysis is switched off for this one call, and assertHeld states the
    // requirement instead.
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s->mu.assertHeld();
      s->analog().analogLoksOrdnenLocked(neu);
    }();
    return neu;
  }
  // The smallest project the ordering can work on. It has one Ostrel by default, and a test that
  // needs an ambiguous station passes two.
  static project::File mit(std::vector<project::Loco> loks,
                           std::vector<std::string> ostrels = {"ost"}) {
    project::File f;
    for (const std::string& o : ostrels) f.Interfaces.push_back(ostrel(o));
    f.Locos = std::move(loks);
    return f;
  }
  // Keeps the record order, so the expected lists can be read against the locomotives one by one.
  static std::vector<int64_t> nummern(const project::File& f) {
    std::vector<int64_t> n;
    for (const project::Loco& l : f.Locos) n.push_back(l.Address);
    return n;
  }
};

TEST_F(AnalogOrdnen, NumbersComeBackOrAreFilledFromTheLowestFree) {
  struct Fall {
    std::string name;
    std::vector<project::Loco> alt, neu;
    std::vector<int64_t> erwartet;
  };
  // Records are matched by ID, so A gets 20005 back. Of two records on 20001 the first keeps it; B
  // gets 20003, because 20002 belongs to C although C comes later. Among new records N keeps its
  // free 20010, M's 3 is outside the range and becomes 20002, and O repeats 20010 and becomes
  // 20003. A digital locomotive turned analog keeps its new number, since the old address 3 is no
  // analog number.
  const std::vector<Fall> faelle = {
      {"changed number of an existing record",
       {analog("A", 20005, "ost")},
       {analog("A", 20100, "ost")},
       {20005}},
      {"two records on one number",
       {analog("A", 20001, "ost"), analog("B", 20001, "ost"), analog("C", 20002, "ost")},
       {analog("A", 20001, "ost"), analog("B", 20001, "ost"), analog("C", 20002, "ost")},
       {20001, 20003, 20002}},
      {"new records",
       {analog("A", 20001, "ost")},
       {analog("A", 20001, "ost"), analog("N", 20010, "ost"), analog("M", 3, "ost"),
        analog("O", 20010, "ost")},
       {20001, 20010, 20002, 20003}},
      {"digital turned analog", {lok("D", "D", "dcc", 3)}, {analog("D", 25000, "ost")}, {25000}},
  };
  for (const Fall& f : faelle) {
    project::File neu = ordnen(mit(f.alt), mit(f.neu));
    EXPECT_EQ(nummern(neu), f.erwartet) << f.name;
  }
}

TEST_F(AnalogOrdnen, AnAnalogRecordIsCleanedAndKeepsOnlyThePreviousMark) {
  project::Loco altA = analog("A", 20001, "ost");
  // The old mark is the string "yes" and the incoming record has none. The result carries it over
  // as the boolean true, so the stored form is unified on the way.
  altA.Options = json::Value(json::Value::Object{{"analogAktiv", "yes"}});
  project::Loco altD = lok("D", "D", "dcc", 3);
  // This old count of 14 supplies the "bisher 14" in the message, although D was still a digital
  // locomotive then.
  altD.SpeedSteps = 14;
  project::Loco a = analog("A", 20001, "ost");
  project::Loco d = analog("D", 20002, "ost");
  // From here on the record gets everything a decoder would have, so each cleaned field starts
  // with a value that can be seen to disappear.
  d.Protocol = " Analog ";
  d.SpeedSteps = 14;
  d.Functions = std::vector<project::LocoFunction>{{.F = 0}};
  d.CVs = std::vector<project::LocoCV>{{.CV = 1, .Value = 3}};
  d.DecoderUID = "0x7f001234";
  d.RailCom = "on";
  d.RailComAddress = 3;
  d.MfxConfig = project::MfxConfigSnapshot{};
  // D was not marked before, so the incoming mark is dropped. The option "farbe" has nothing to do
  // with it and must survive.
  d.Options = json::Value(json::Value::Object{{"analogAktiv", true}, {"farbe", "rot"}});
  project::Loco l3 = lok("L3", "Digital", "dcc", 3);
  // A digital locomotive cannot be an active analog channel, so its mark is removed as well.
  l3.Options = json::Value(json::Value::Object{{"analogAktiv", true}});
  const project::File neu = ordnen(mit({altA, altD}), mit({a, d, l3}));
  EXPECT_EQ(json::marshal(neu.Locos[0].Options).value(), R"({"analogAktiv":true})");
  const project::Loco& n = neu.Locos[1];
  EXPECT_EQ(n.Protocol, "analog");
  EXPECT_EQ(n.SpeedSteps, 28);
  // The lists are emptied, not unset, and therefore appear as [] in the saved project.
  EXPECT_EQ(json::marshal(n.Functions).value(), "[]");
  EXPECT_EQ(json::marshal(n.CVs).value(), "[]");
  EXPECT_EQ(n.DecoderUID, "");
  EXPECT_EQ(n.RailCom, "off");
  EXPECT_EQ(n.RailComAddress, 0);
  EXPECT_FALSE(n.MfxConfig);
  EXPECT_EQ(json::marshal(n.Options).value(), R"({"farbe":"rot"})");
  EXPECT_EQ(json::marshal(neu.Locos[2].Options).value(), "{}");
  // The previous count decides the step message.
  EXPECT_THAT(logZeilenMit("Analoglok"),
              ElementsAre(HasSubstr("Analoglok „Analog D“: auf 28 Fahrstufen umgestellt (bisher "
                                    "14).")));
}

TEST_F(AnalogOrdnen, ANewRecordAndAnOlderCountWriteNoStepPart) {
  project::Loco alt = analog("A", 20001, "ost");
  alt.SpeedCurve.Forward = {5, 6};
  // A comes in with 14 steps while the open project already has 28, as from an editor with an
  // older copy. The open count decides: the record is set back to 28 without a message, and its
  // curve of two entries stays. N has no previous record, so there is no change to report either.
  project::Loco a = alt;
  a.SpeedSteps = 14;
  project::Loco n = analog("N", 20002, "ost");
  n.SpeedSteps = 14;
  const project::File neu = ordnen(mit({alt}), mit({a, n}));
  EXPECT_EQ(neu.Locos[0].SpeedSteps, 28);
  EXPECT_EQ(neu.Locos[0].SpeedCurve.Forward.size(), 2u);
  EXPECT_EQ(neu.Locos[1].SpeedSteps, 28);
  EXPECT_TRUE(logZeilenMit("umgestellt").empty());
}

TEST_F(AnalogOrdnen, TheStationOfARecordWhoseOstrelWasDeleted) {
  // With a single Ostrel the record can only belong there and is moved to it. With two the choice
  // is open, so the station is left empty for the user. A station that still exists is never
  // touched.
  EXPECT_EQ(ordnen(mit({}), mit({analog("A", 20001, "weg")}, {"ost"})).Locos[0].Interface, "ost");
  EXPECT_EQ(ordnen(mit({}), mit({analog("A", 20001, "weg")}, {"ost", "ost2"})).Locos[0].Interface,
            "");
  EXPECT_EQ(ordnen(mit({}), mit({analog("A", 20001, "ost2")}, {"ost", "ost2"})).Locos[0].Interface,
            "ost2");
}

TEST_F(AnalogOrdnen, ADigitalLocomotiveIsPushedOutOfTheRangeWithALogbookEntry) {
  // The counter is read before the ordering, so the test can check how far it moves.
  const uint64_t seq = [&] {
    base::MutexLock lock(s->mu);
    return s->logbuch().logbuchSeq;
  }();
  project::File alt = mit({lok("D", "BR 01", "dcc", 3), lok("E", "E", "dcc", 20500)});
  // D has a usable old address and returns to 3. E stood at 20500 before and still does, so there
  // is no digital address to fall back on and it gets 0. F is new and gets 0 for the same reason.
  const project::File neu =
      ordnen(alt, mit({lok("D", "BR 01", "dcc", 25000), lok("E", "E", "dcc", 20500),
                       lok("F", "", "dcc", 30000)}));
  EXPECT_EQ(nummern(neu), (std::vector<int64_t>{3, 0, 0}));
  // Each of the three locomotives leaves its own entry, in record order.
  ASSERT_EQ(neu.Logbuch.size(), 3u);
  const json::Value& e = neu.Logbuch[0];
  EXPECT_EQ(text(e, "kind"), "fahr");
  EXPECT_EQ(text(e, "cat"), "");
  EXPECT_EQ(text(e, "name"), "BR 01");
  EXPECT_EQ(e.find("sev")->asNumber(), 2);
  EXPECT_THAT(text(e, "id"), ::testing::StartsWith("srv-"));
  EXPECT_EQ(text(e, "msg"),
            "Adresse 25000 ist Analogloks vorbehalten (ab 20001) — die Lok behält Adresse 3. Bitte "
            "eine Digitaladresse eintragen.");
  EXPECT_EQ(text(neu.Logbuch[2], "name"), "Lok ohne Namen");
  base::MutexLock lock(s->mu);
  // The sequence is the server's and moves on by one per entry, although the entries themselves
  // are in the incoming version. Entries written later therefore get other IDs.
  EXPECT_EQ(s->logbuch().logbuchSeq, seq + 3);
  // The open project is not written to: the save in progress carries the entries.
  EXPECT_TRUE(s->project.Logbuch.empty());
  EXPECT_EQ(saves, 0);
}

// --- Stop locks and interruption views ---

class AnalogSperrenTest : public AnalogServer {
 protected:
  // T is led by the digital L3 with the analog B behind it, so a lock on B has to be found through
  // the train. The blanks around its name show that messages trim it. "Einmessen" is an ordinary
  // train whose ID resembles that of a calibration drive.
  void SetUp() override {
    AnalogServer::SetUp();
    projekt([](project::File& p) {
      p.Interfaces = {ostrel("ost")};
      p.Locos = {analog("A", 20001, "ost"), analog("B", 20002, "ost"), lok("L3", "L3", "dcc", 3)};
      project::Train t = project::testing::zug("T", {"L3", "B"});
      t.Name = " Güterzug ";
      p.Trains = {t, project::testing::zug("Einmessen", {"A"})};
    });
  }
  // The locks are guarded by the traction mutex, not by s->mu, and are kept by locomotive ID.
  bool gesperrt(const std::string& id) {
    base::MutexLock lock(s->lok().traktion.mu);
    return s->lok().traktion.analog.stopp.contains(id);
  }
  const std::string satz = "Analogfahrt unterbrochen (Halt am Ostrel).";
};

TEST_F(AnalogSperrenTest, ATrainIsRefusedWithTheSentenceOfItsLockedLocomotive) {
  // The last argument gives the key of the locomotive that is already stopped. It comes back below
  // as Ohne in the stop for the rest of the train.
  s->analog().analogSperrenSetzen({"B"}, satz, nullptr, {{"B", "ost|analog|20002"}});
  // The command goes to L3, which has no lock itself. It is refused because B in the same train
  // has one.
  base::Result<void> r = s->lok().traktionSenden(
      base::Context::background(), driveCmd{.trainID = "T", .locoID = "L3", .step = 5, .dir = 1});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as<drv::AnalogAbsage>(), nullptr);
  EXPECT_EQ(r.error().as<drv::AnalogAbsage>()->Grund, "unterbrochen_neu");
  // The refusal does more than return an error: it also puts a stop for the train into the
  // engine's inbox.
  std::vector<follower::followerInput> m = posteingang();
  ASSERT_EQ(m.size(), 1u);
  ASSERT_TRUE(m[0].traktionStopp);
  EXPECT_EQ(m[0].traktionStopp->Train, "T");
  EXPECT_EQ(m[0].traktionStopp->Grund, satz);
  EXPECT_EQ(m[0].traktionStopp->Ohne, "ost|analog|20002");
  // Every further refused command offers the stop again.
  EXPECT_EQ(s->analog().analogVorFahrt("T", "L3"), satz);
  EXPECT_EQ(posteingang().size(), 1u);
  // A new departure of the train releases it.
  s->fahrauftraege().nachbarn.analogStoppLoesen("T");
  EXPECT_FALSE(gesperrt("B"));
  EXPECT_EQ(s->analog().analogVorFahrt("T", "L3"), "");
}

TEST_F(AnalogSperrenTest, AnAutomationActionIsReportedOncePerLock) {
  s->analog().analogSperrenSetzen({"B"}, satz, nullptr, {});
  AblaufHostNachbarn& n = s->ablauf().nachbarn;
  // Both calls return the sentence, but only the first writes an entry. Reporting is limited per
  // lock, refusing is not.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(n.analogAblaufSperre("T", "", "Ablauf „P“ 1"), satz);
  // The same lock reached through the locomotive instead of the train is reported separately,
  // under the locomotive's name.
  EXPECT_EQ(n.analogAblaufSperre("", "B", "Ablauf „P“ 2"), satz);
  EXPECT_EQ(n.analogAblaufSperre("", "A", "Ablauf „P“ 2"), "");
  std::vector<json::Value> e = logbuch("fahr");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(text(e[0], "name"), "Güterzug");
  EXPECT_EQ(text(e[0], "msg"), "Ablauf „P“ 1 — nicht gefahren. " + satz);
  EXPECT_EQ(text(e[1], "name"), "Analog B");
  EXPECT_THAT(
      logZeilenMit("Ablaufsteuerung"),
      ElementsAre(HasSubstr("Ablaufsteuerung: Ablauf „P“ 1 — Güterzug nicht gefahren: " + satz),
                  HasSubstr("Ablaufsteuerung: Ablauf „P“ 2 — Analog B nicht gefahren")));
  // A new lock reports again; so does a lock after a release.
  s->analog().analogSperrenSetzen({"B"}, satz, nullptr, {});
  (void)n.analogAblaufSperre("T", "", "Ablauf „P“ 1");
  s->analog().analogStoppLoesen("T");
  EXPECT_EQ(n.analogAblaufSperre("T", "", "Ablauf „P“ 1"), "");
  s->analog().analogSperrenSetzen({"B"}, satz, nullptr, {});
  (void)n.analogAblaufSperre("T", "", "Ablauf „P“ 1");
  // Two entries from before, one after the new lock and one after the release and the next lock
  // make four. The call without a lock in between wrote nothing.
  EXPECT_EQ(logbuch("fahr").size(), 4u);
}

TEST_F(AnalogSperrenTest, TheWireCarriesTheViewOrRefusesALockedLocomotive) {
  LokNachbarn& n = s->lok().nachbarn;
  base::Result<base::Context> c = n.analogDrahtSicht(base::Context::background(), "A", "ost");
  ASSERT_TRUE(c);
  // A station whose view was never set still puts a value into the context, namely 0, rather than
  // leaving it out.
  EXPECT_EQ(drv::AnalogSicht(*c), std::optional<uint64_t>(0));
  s->analog().analogSichtSetzen("ost", 7);
  c = n.analogDrahtSicht(base::Context::background(), "A", "ost");
  ASSERT_TRUE(c);
  EXPECT_EQ(drv::AnalogSicht(*c), std::optional<uint64_t>(7));
  s->analog().analogSperrenSetzen({"A"}, satz, nullptr, {});
  c = n.analogDrahtSicht(base::Context::background(), "A", "ost");
  ASSERT_FALSE(c);
  // The lock turns the result into an error, so no context with a view exists that a command could
  // be sent with.
  EXPECT_EQ(c.error().as<drv::AnalogAbsage>()->Grund, "unterbrochen_neu");

  // The throttle: a stop or an emergency keeps the lock, a start releases it.
  struct Fall {
    std::string itf, proto;
    int64_t adresse;
    bool faehrt, gesperrt;
  };
  // All rows work on the same lock, so the releasing one has to come last. Station, protocol and
  // address must all match, and the command must be a drive: 20001 with "dcc" or on "ost2" leaves
  // the lock in place.
  for (const Fall& f : std::vector<Fall>{{"ost", "analog", 20001, false, true},
                                         {"ost", "dcc", 20001, true, true},
                                         {"ost2", "analog", 20001, true, true},
                                         {"ost", "analog", 20001, true, false}}) {
    n.analogReglerFaehrt(f.itf, f.proto, f.adresse, f.faehrt);
    EXPECT_EQ(gesperrt("A"), f.gesperrt) << f.itf << f.proto << f.faehrt;
  }

  // A project switch drops the locks and keeps the views.
  s->analog().analogSperrenSetzen({"A"}, satz, nullptr, {});
  s->lok().traktionProjektwechsel();
  EXPECT_FALSE(gesperrt("A"));
  c = n.analogDrahtSicht(base::Context::background(), "A", "ost");
  ASSERT_TRUE(c);
  EXPECT_EQ(drv::AnalogSicht(*c), std::optional<uint64_t>(7));
}

TEST_F(AnalogSperrenTest, CalibrationDrives) {
  int job = 0, frueherer = 0;
  // Only the addresses of the two variables matter. A run is recognised by its pointer, and this
  // hook names the one in progress.
  s->analog().nachbarn.einmessJobLocked = [&] { return static_cast<const void*>(&job); };
  // A lock of this run stays (the wire refuses it), one of an earlier run goes.
  s->analog().analogSperrenSetzen({"A"}, satz, &job, {});
  EXPECT_EQ(s->analog().analogVorFahrt("Einmessen Analog A", "A"), "");
  EXPECT_TRUE(gesperrt("A"));
  // Setting the lock again replaces the run stored with it. It now belongs to an earlier run, so
  // the current calibration may clear it.
  s->analog().analogSperrenSetzen({"A"}, satz, &frueherer, {});
  EXPECT_EQ(s->analog().analogVorFahrt("Einmessen Analog A", "A"), "");
  EXPECT_FALSE(gesperrt("A"));
  // Without the blank it is a train like any other.
  s->analog().analogSperrenSetzen({"A"}, satz, &frueherer, {});
  EXPECT_EQ(s->analog().analogVorFahrt("Einmessen", "A"), satz);
  EXPECT_TRUE(gesperrt("A"));

  // No reason is stored for this run yet, so the abort is put down to the operator.
  EXPECT_EQ(s->analog().einmessAbbruchGrund(&job).message(), "vom Bediener abgebrochen");
  {
    base::MutexLock lock(s->lok().traktion.mu);
    // Reasons are stored per run under the traction mutex, with the run's pointer as the key. A
    // stored reason replaces the default sentence.
    s->lok().traktion.analog.einmess[&job] = "Halt am Ostrel";
  }
  EXPECT_EQ(s->analog().einmessAbbruchGrund(&job).message(), "Halt am Ostrel");
}

}  // namespace
}  // namespace talvor::server
