// Reading lights, schedules, uncouplers and buttons from the plan; the schedule steps on the
// simulated clock; the automation's switching targets, findings, writer, sender, lists and
// latched buttons, with an in-process fake driver for the station.
#include <gtest/gtest.h>

#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/follower/follower.h"
#include "server/licht/licht.h"
#include "server/log_ring.h"
#include "server/modellzeit/modellzeit.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/weichen/fixture.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using test::kFakeProdukt;
using test::schaltInterface;

// A text that does not parse is reported as a non-fatal failure with the text itself, and the
// caller still gets a value back, so the test runs on to its own checks.
json::Value wert(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

// Each output is keyed as owner id, colon, light id. A light without an id takes its index in the
// array, and an entry that is not an object still uses up its index. The building gives "12:a",
// "12:1", "12:2" and "12:4" because the 5 at index 3 is skipped. The station whose id is true
// gives nothing, so the total is 4 + 1 + 3 = 8.
TEST(LichtLesen, OutputsKeysAndLabels) {
  const json::Value plan = wert(R"({
    "buildings":[{"id":12,"name":"Haus 1","addrs":[{"id":"a","name":"Fenster","addr":"20x"},
      {"name":" "},{}, 5, {"proto":" PV ","addr":2.7,"aspekte":1}]}],
    "stations":[{"id":1.5,"addrs":[{"id":"s"}]}, {"id":true,"addrs":[{}]}],
    "insts":[{"id":"P1","type":"buffer","addrs":[{}]},{"id":"D","type":"turntable","addrs":[{}]},
             {"id":"Q","type":"buffer","name":"","addrs":[{}]}]})");
  const std::map<std::string, lichtAusgang> a = lichtAusgaengeAus(plan);
  ASSERT_EQ(a.size(), 8u);
  // The label joins the owner's name and the light's name. A blank light name falls back to
  // "Licht" and the key's second part. An owner without a name drops out of the label, except that
  // a buffer or turntable with no "name" at all is called by its kind. An empty "name", as in Q,
  // suppresses even that.
  EXPECT_EQ(a.at("12:a").bezeichnung(), "Haus 1 · Fenster");
  // Addresses are read leniently: "20x" gives the leading 20 and 2.7 is cut to 2. A missing
  // address becomes -1 and not 0, so it stays distinct from a real address 0.
  EXPECT_EQ(a.at("12:a").Adresse, 20);
  EXPECT_EQ(a.at("12:a").Proto, "dcc");
  EXPECT_EQ(a.at("12:1").bezeichnung(), "Haus 1 · Licht 1");
  EXPECT_EQ(a.at("12:2").Adresse, -1);
  EXPECT_EQ(a.at("12:4").Proto, "pv");
  EXPECT_EQ(a.at("12:4").Adresse, 2);
  // One aspect is too few for a light that has to be on or off, so the count given as 1 comes out
  // as 2.
  EXPECT_EQ(a.at("12:4").aspektZahl(), 2);
  EXPECT_EQ(a.at("1.5:s").bezeichnung(), "Licht s");
  EXPECT_EQ(a.at("P1:0").bezeichnung(), "Prellbock · Licht 0");
  EXPECT_EQ(a.at("D:0").bezeichnung(), "Drehscheibe · Licht 0");
  EXPECT_EQ(a.at("Q:0").bezeichnung(), "Licht 0");
}

// Times are minutes since midnight, for example 7 * 60 + 30 = 450, and -1 stands for anything
// unreadable. The hour may have one digit and blanks around the text are accepted, but the minute
// needs two digits and seconds are refused.
TEST(LichtLesen, TimesAndEntries) {
  for (auto [text, minute] : std::vector<std::pair<std::string, int64_t>>{
           {"7:30", 450}, {"07:30", 450}, {" 23:59 ", 1439}, {"7:5", -1}, {"24:00", -1},
           {"12:30:00", -1}, {"12:60", -1}, {"ab:cd", -1}, {"", -1}})
    EXPECT_EQ(lichtMinute(text), minute) << text;
  const json::Value sched = wert(R"([
    {"time":"18:30","on":true,"days":[0,6,7,-1,"2"]},
    {"time":"bad","on":true},
    {"random":true,"freq":"0.5","from":"22:00","to":"xx"},
    {"time":"06:00","aspekt":0,"on":true},
    {"time":"06:00","aspekt":null}])");
  // Five entries go in and four come out: a fixed entry with an unreadable time is dropped, which
  // shifts the indexes below by one. A random entry with an unreadable end is kept and carries -1
  // there.
  const std::vector<lichtZeit> z = lichtZeitenAus(&sched);
  ASSERT_EQ(z.size(), 4u);
  // Days count from 0 for Monday. The text "2" is taken as day 2, while 7 and -1 lie outside the
  // week and must not wrap round to another day.
  EXPECT_TRUE(z[0].Tage[0] && z[0].Tage[6] && z[0].Tage[2] && !z[0].Tage[1]);
  // A frequency given as text is not read as a number here; the entry gets 1 instead of 0.5.
  EXPECT_EQ(z[1].Freq, 1);
  EXPECT_EQ(z[1].Von, 1320);
  EXPECT_EQ(z[1].Bis, -1);
  // An aspect decides over "on": aspect 0 means off although the entry says "on":true. A null
  // aspect counts as not given and is held as -1.
  EXPECT_FALSE(z[2].On);
  EXPECT_EQ(z[2].Aspekt, 0);
  EXPECT_EQ(z[3].Aspekt, -1);
  const json::Value keinArray = wert(R"({"time":"18:30"})");
  EXPECT_TRUE(lichtZeitenAus(&keinArray).empty());
}

TEST(LichtLesen, Uncouplers) {
  struct Fall {
    std::string entkuppler;
    int64_t puls, aspekt;
    std::string proto;
  };
  // Values out of range are handled in two ways. The pulse is clamped to 50 to 2000 ms, so 10
  // becomes 50 and 5000 becomes 2000, but 0 means not set and gives 250. An aspect of 16 or -1 is
  // not clamped but replaced by 1, while 0 is kept. The protocol is trimmed and put in lower case,
  // and "mm" falls back to "dcc".
  for (const Fall& f : std::vector<Fall>{{R"({"pulsMs":10})", 50, 1, "dcc"},
                                         {R"({"pulsMs":5000,"aspekt":16})", 2000, 1, "dcc"},
                                         {R"({"pulsMs":0,"aspekt":0,"swProto":" PV "})", 250, 0, "pv"},
                                         {R"({"aspekt":-1,"swProto":"mm"})", 250, 1, "dcc"},
                                         {R"({"swProto":"Motorola"})", 250, 1, "motorola"}}) {
    std::optional<entkuppler> e =
        entkupplerAus(wert(R"({"id":7,"type":"uncoupler","entkuppler":)" + f.entkuppler + "}"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ID, "7");
    EXPECT_EQ(e->PulsMs, f.puls) << f.entkuppler;
    EXPECT_EQ(e->Aspekt, f.aspekt) << f.entkuppler;
    EXPECT_EQ(e->Proto, f.proto) << f.entkuppler;
  }
  entkuppler pv{.ID = "7", .InterfaceID = "a", .Proto = "pv", .Adresse = 0};
  // Address 0 is complete for "pv" but counts as missing for DCC, so the check for an unfinished
  // uncoupler has to look at the protocol first. An empty text means there is nothing to complain
  // about.
  EXPECT_EQ(pv.unfertig(), "");
  entkuppler dcc{.ID = "7", .InterfaceID = "a", .Adresse = 0};
  EXPECT_EQ(dcc.unfertig(), "Entkuppler 7 hat keine Adresse bzw. keinen Knoten — im Inspektor des "
                            "Entkupplungsgleises zuordnen.");
  entkuppler ohne{.ID = "7", .Name = " Links ", .Adresse = 3};
  // The sentence uses the trimmed name when there is one and otherwise "Entkuppler" with the id,
  // as in the case above.
  EXPECT_EQ(ohne.unfertig(),
            "Links hat keine Zentrale — im Inspektor des Entkupplungsgleises zuordnen.");
  EXPECT_FALSE(entkupplerAus(wert(R"({"id":"","type":"uncoupler"})")));
}

TEST(LichtLesen, ButtonTargets) {
  // Wraps the "direkt" part in a complete button. The result is a pair: the target that was read,
  // or none, and the sentence that says what is missing.
  const auto t = [](std::string_view direkt) {
    return tasterDirektAus(
        wert(R"({"id":"T","kind":"taster","modus":"direkt","direkt":)" + std::string(direkt) + "}"));
  };
  auto zahl = t(R"({"zentrale":"a","adresse":12,"ausgang":"rot"})").first;
  auto text = t(R"({"zentrale":"a","adresse":"12","ausgang":"rot"})").first;
  ASSERT_TRUE(zahl && text);
  EXPECT_EQ(zahl->Ziel.Adresse, 12);
  EXPECT_EQ(text->Ziel.Adresse, 12);
  // Only the output for "on" is stored in the plan. The one for "off" is derived: the opposite
  // colour for an accessory address, and state 0 for a "pv" node, so "rot" pairs with "gruen" and
  // 3 with 0.
  EXPECT_EQ(zahl->Ein, "rot");
  EXPECT_EQ(zahl->Aus, "gruen");
  auto pv = t(R"({"zentrale":"p","protokoll":"pv","knoten":4,"zustand":3,"art":"schalter"})").first;
  ASSERT_TRUE(pv);
  EXPECT_EQ(pv->Ein, "3");
  EXPECT_EQ(pv->Aus, "0");
  EXPECT_TRUE(pv->Schalter);
  EXPECT_EQ(t(R"({"adresse":12})").second, "Diesem Taster fehlt noch die Zentrale oder die Adresse.");
  // Without a station named the button switches at the standard one given.
  auto standard = tasterDirektAus(
      wert(R"({"id":"T","kind":"taster","modus":"direkt","direkt":{"zentrale":" ","adresse":12}})"), "z");
  // The blank station name in the plan is treated like a missing one; otherwise the given standard
  // "z" would not be used.
  ASSERT_TRUE(standard.first);
  EXPECT_EQ(standard.first->Ziel.Zentrale, "z");
  // A button that names an uncoupler needs neither station nor address of its own, and the numeric
  // id is turned into text.
  EXPECT_EQ(t(R"({"entkuppler":7})").first->Entkuppler, "7");
}

// A server on the simulated clock; "a" is the fake station (DCC and Motorola), "z" a Z21 and
// "o" a central station that is not the standard for switching.
class LichtSim : public ServerFixture {
 protected:
  // The loader is set before bauen() makes the server. The driver is registered and the stations
  // are marked online afterwards, under the server's lock, because the tests use no real hardware
  // that could report itself.
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface o = schaltInterface("o", "Ostrel", sirdal::driver::kProduktOstrel);
      // Without any standard role "o" exists but may not switch. The findings test relies on this
      // twice: for the block "os" and for the list of stations.
      o.StandardFor = {};
      f.Interfaces = {schaltInterface("a", "Anlage A", kFakeProdukt),
                      schaltInterface("z", "Z21", sirdal::driver::kProduktZ21), o};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    treiber->biete<sirdal::driver::AccessoryController>();
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    // Both flags matter: with hardwareOnline false the schedules do nothing and a plan command
    // returns an error, as later tests show.
    s->hardwareOnline = true;
    for (const char* id : {"a", "z", "o"}) s->treiber().interfaceStatuses[id].Online = true;
  }
  void TearDown() override { s->stop(); }

  void plan(std::string_view model) {
    base::MutexLock lock(s->mu);
    EXPECT_TRUE(json::unmarshal(model, s->project.TrackPlan.Model));
    // The revision goes up with every replaced model, so that a reading tied to the revision is
    // not taken for the new plan.
    ++s->project.TrackPlan.Revision;
  }
  // The fake's accessory ONs, "address state".
  std::vector<std::string> eins(size_t ab = 0) {
    // The index ab skips calls recorded before the step under test. A call's detail reads "address
    // state on", so "20 0 true" loses its last five characters and becomes "20 0". State 0 is
    // green and state 1 is red.
    std::vector<std::string> aus;
    const std::vector<fakes::FakeAufruf> alle = treiber->aufrufe();
    for (size_t i = ab; i < alle.size(); ++i)
      if (const fakes::FakeAufruf& a = alle[i]; a.op == "SetAccessory" && a.detail.ends_with(" true"))
        aus.push_back(a.detail.substr(0, a.detail.size() - 5));
    return aus;
  }
  bool imLog(std::string_view text) {
    // Searches all lines the ring still holds, including those from earlier cases of the same
    // test.
    for (const std::string& z : s->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  // The local instant of a day in January 2027 (4th: Monday) at hh:mm.
  base::Time um(int tag, int hh, int mm) {
    // The zone offset is taken from the simulated clock, so the hour and minute passed in are what
    // the schedule reads as local time.
    const int32_t off = uhr.now().local().offset();
    return base::fromCivil({2027, 1, tag, hh, mm, 0, 0}, off);
  }

  // Declared before the server and therefore destroyed after it.
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFakeProdukt}, uhr);
  std::unique_ptr<Server> s;
};

// One light with the key "H:a" at station "a", address 20, and the schedule pasted in as raw JSON.
// The expected "20 0" in the tests below is this light going on at green.
std::string mitZeiten(std::string_view sched) {
  return R"({"buildings":[{"id":"H","addrs":[{"id":"a","itf":"a","addr":20,"sched":)" +
         std::string(sched) + "}]}]}";
}

TEST_F(LichtSim, FixedTimes) {
  // Every case plays a few clock steps and compares the ONs sent. An empty grund means that no log
  // line is checked.
  struct Fall {
    std::string name, sched;
    std::vector<std::pair<int, std::pair<int, int>>> schritte;  // day, (hh, mm)
    std::vector<std::string> gesendet;
    std::string grund;
  };
  const std::string montag = R"([{"time":"18:30","on":true,"days":[0]}])";
  // A step fires what lies between the previous step and the present one, so the first step only
  // sets the starting point. From 16:00 to 18:00 both entries are passed, but one command goes out
  // and names the later time, 17:45. A jump of 7 h 1 min or a step backwards switches nothing. Of
  // two entries at the same minute the first in the list wins; it is "off", the light is off
  // already, and nothing is sent.
  const std::vector<Fall> faelle = {
      {"first step", montag, {{4, {18, 30}}}, {}, ""},
      {"Monday", montag, {{4, {18, 29}}, {4, {18, 30}}}, {"20 0"}, "Schaltzeit 18:30"},
      {"Tuesday", montag, {{5, {18, 29}}, {5, {18, 30}}}, {}, ""},
      {"jump of two hours",
       R"([{"time":"16:30","on":true,"days":[0]},{"time":"17:45","aspekt":1,"days":[0]}])",
       {{4, {16, 0}}, {4, {18, 0}}},
       {"20 0"},
       "Schaltzeit 17:45"},
      {"seven hours forward", montag, {{4, {11, 29}}, {4, {18, 30}}}, {}, ""},
      {"an hour back", montag, {{4, {19, 31}}, {4, {18, 31}}}, {}, ""},
      {"two at one minute",
       R"([{"time":"18:30","on":false,"days":[0]},{"time":"18:30","on":true,"days":[0]}])",
       {{4, {18, 29}}, {4, {18, 30}}},
       {},
       ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    plan(mitZeiten(f.sched));
    // Stands for one block in operation. With 0 here the schedule step does nothing, and the cases
    // that expect silence would pass for the wrong reason.
    s->follower().topoBlocks().store(1);
    // An off state, so that an off target sends nothing.
    s->licht().lichtStandSetzen("H:a", false, 0, "hand");
    // The cases share one server and one driver, so only calls from this index on belong to the
    // present case.
    const size_t basis = treiber->aufrufe().size();
    // A fresh state per case, otherwise the last step of the case before would count as the
    // previous minute.
    lichtZeitStand st;
    for (const auto& [tag, hm] : f.schritte)
      s->licht().lichtZeitTick(st, um(tag, hm.first, hm.second));
    EXPECT_EQ(eins(basis), f.gesendet);
    if (!f.grund.empty()) {
      EXPECT_TRUE(imLog(f.grund));
    }
  }
}

// Once the model time gives a minute, the schedules follow it and its weekday, not the wall clock.
TEST_F(LichtSim, TheModelTimeDecidesOnceItRuns) {
  struct Fall {
    std::string name;
    int64_t wochentag;  // of the model time: 1 Monday … 7, 0 unknown
    std::vector<std::string> gesendet;
  };
  const std::vector<Fall> faelle = {
      {"model Monday", 1, {"20 0"}},
      {"model Tuesday", 2, {}},
      // An unknown model weekday leaves the wall clock's: the 4th is a Monday.
      {"weekday unknown", 0, {"20 0"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    plan(mitZeiten(R"([{"time":"18:30","on":true,"days":[0]}])"));
    s->follower().topoBlocks().store(1);
    s->licht().lichtStandSetzen("H:a", false, 0, "hand");
    const size_t basis = treiber->aufrufe().size();
    lichtZeitStand st;
    ModellzeitAnker a;
    a.wochentag = f.wochentag;
    // 18 * 3600 + 29 * 60 = 66540 s, which is 18:29. The first step only notes this minute; the 60
    // s added below bring 18:30 and with it the entry.
    a.sekundeDesTages = 18 * 3600 + 29 * 60;
    s->modellzeit().modellzeitAnkerSetzen(a);
    // The wall clock says 03:00 both times; only the model minute moves.
    s->licht().lichtZeitTick(st, um(4, 3, 0));
    a.sekundeDesTages += 60;
    s->modellzeit().modellzeitAnkerSetzen(a);
    s->licht().lichtZeitTick(st, um(4, 3, 0));
    EXPECT_EQ(eins(basis), f.gesendet);
  }
}

TEST_F(LichtSim, RandomWindowsAndConditions) {
  // With one minute passed and "freq" below 1, a random entry fires in every step.
  plan(mitZeiten(R"([{"random":true,"freq":0.5,"from":"22:00","to":"06:00","days":[0]}])"));
  s->follower().topoBlocks().store(1);
  lichtZeitStand st;
  // The first step sets the starting point. The next two each fire and turn the light over: on
  // with "20 0", then off with "20 1".
  s->licht().lichtZeitTick(st, um(4, 23, 29));
  s->licht().lichtZeitTick(st, um(4, 23, 30));
  s->licht().lichtZeitTick(st, um(4, 23, 31));
  EXPECT_EQ(eins(), (std::vector<std::string>{"20 0", "20 1"}));
  // Going back to 05:58 fires nothing and only sets a new starting point; 05:59 then gives the
  // third command. The window from 22:00 to 06:00 runs over midnight, and the weekday checked is
  // that of the step itself, so early Monday counts as Monday.
  s->licht().lichtZeitTick(st, um(4, 5, 58));
  s->licht().lichtZeitTick(st, um(4, 5, 59));
  EXPECT_EQ(eins().size(), 3u);
  // The end of the window is exclusive: 06:00 itself no longer fires.
  s->licht().lichtZeitTick(st, um(4, 6, 0));
  EXPECT_EQ(eins().size(), 3u);
  EXPECT_TRUE(imLog("Licht Licht a: an (Aspekt 1) — Zufall (DCC Adresse 20 grün)."));

  // No driving map in operation, hardware offline: nothing.
  s->follower().topoBlocks().store(0);
  // Two steps, so that the second would have fired if a first step were all that is missing.
  s->licht().lichtZeitTick(st, um(4, 23, 0));
  s->licht().lichtZeitTick(st, um(4, 23, 1));
  s->follower().topoBlocks().store(1);
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->licht().lichtZeitTick(st, um(4, 23, 2));
  EXPECT_EQ(eins().size(), 3u);
}

TEST_F(LichtSim, LightsFollowASwitchedOutput) {
  plan(R"({"buildings":[{"id":"H","addrs":[{"id":"r","itf":"a","addr":30,"anAusgang":"rot"},
                                           {"id":"g","itf":"a","addr":30}]}]})");
  // Both lights share address 30 but count as on at opposite outputs, so a single command changes
  // both states: red turns "H:r" on and "H:g" off. The empty output in the second call means
  // green.
  base::Result<std::string> r = s->ablauf().ablaufSchaltAusfuehren(
      base::Context::background(), "a", "dcc", 30, "rot", "Ablauf „P“ / s1", false, "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "DCC Adresse 30 rot");
  std::map<std::string, LichtStand> st = s->licht().lichtStandKopie();
  EXPECT_TRUE(st["H:r"].On);
  EXPECT_EQ(st["H:r"].Quelle, "ablauf");
  EXPECT_FALSE(st["H:g"].On);
  // Green: the other way round.
  ASSERT_TRUE(s->ablauf().ablaufSchaltAusfuehren(base::Context::background(), "a", "dcc", 30, "",
                                                 "x", false, ""));
  st = s->licht().lichtStandKopie();
  EXPECT_FALSE(st["H:r"].On);
  EXPECT_TRUE(st["H:g"].On);
  // A plan command waits for its pulse's end: both OFFs came before the call returned.
  int aus = 0;
  for (const fakes::FakeAufruf& a : treiber->aufrufe())
    if (a.op == "SetAccessory" && a.detail.ends_with(" false")) ++aus;
  EXPECT_EQ(aus, 2);

  // Extended aspects: only the last one counts.
  for (const char* a : {"3", "5"})
    ASSERT_TRUE(s->ablauf().ablaufSchaltAusfuehren(base::Context::background(), "a", "dccext", 7,
                                                   a, "x", false, ""));
  // The keys hold station, protocol, address and output. For an extended address a new aspect
  // replaces the old key, so 5 removes 3, while address 30 keeps its own key for green.
  std::set<std::string> keys = s->ablauf().ablaufSchaltStand();
  EXPECT_TRUE(keys.count("schalt:a|dccext|7|5"));
  EXPECT_FALSE(keys.count("schalt:a|dccext|7|3"));
  EXPECT_TRUE(keys.count("schalt:a|dcc|30|gruen"));
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  // Offline is returned as an error to the caller, with the text a plan can show.
  base::Result<std::string> off = s->ablauf().ablaufSchaltAusfuehren(
      base::Context::background(), "a", "dcc", 30, "rot", "x", false, "");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "Zentrale nicht erreichbar — Anlage aus oder Gerät offline");
}

// Builds a switching block whose name equals its id, so the quoted name in a finding shows which
// block it came from.
ablauf::Baustein block(std::string id, std::string objekt,
                       std::map<std::string, std::string> werte) {
  ablauf::Baustein b;
  b.ID = std::move(id);
  b.Art = "schaltdecoder";
  b.Name = b.ID;
  b.Objekt = std::move(objekt);
  for (auto& [k, v] : werte) b.Werte[k] = v;
  return b;
}

TEST_F(LichtSim, FindingsAndStations) {
  // The turnout takes DCC address 5 at station "a". The block "w5" names the same address without
  // a protocol and must still clash with it.
  plan(R"({"insts":[{"id":"W3","type":"turnout_l","name":"W3","swInterfaceId":"a",
                     "swProto":"dcc","swAddr":5}]})");
  ablauf::Plan p;
  p.ID = "p";
  // Nine blocks give seven findings, in the order of the plan. "gut" is complete and "leer" has no
  // station chosen yet; neither is reported. The values 0, 257 and 2049 lie just outside the
  // ranges 1 to 256 and 1 to 2048.
  p.Bausteine = {block("mm", "zentrale:z", {{"protokoll", "motorola"}, {"adresse", "3"}}),
                 block("os", "zentrale:o", {{"adresse", "3"}}),
                 block("ext", "zentrale:a", {{"protokoll", "dccext"}, {"adresse", "6"}}),
                 block("w5", "zentrale:a", {{"adresse", "5"}}),
                 block("k0", "zentrale:a", {{"protokoll", "pv"}, {"knoten", "0"}}),
                 block("k257", "zentrale:a", {{"protokoll", "pv"}, {"knoten", "257"}}),
                 block("a2049", "zentrale:a", {{"adresse", "2049"}}),
                 block("gut", "zentrale:a", {{"adresse", "6"}}),
                 block("leer", "", {})};
  std::vector<std::string> texte;
  for (const ablauf::Warnung& w : s->ablauf().ablaufSchaltBefunde(p))
    texte.push_back(w.Baustein + ": " + w.satz.Text);
  EXPECT_EQ(texte,
            (std::vector<std::string>{
                "mm: „mm“ schaltet nicht: „Z21“ kann keinen Ausgang „Motorola“ schalten.",
                "os: „os“ schaltet nicht: Die gewählte Zentrale gibt es nicht, oder sie darf nicht "
                "schalten.",
                "ext: „ext“ schaltet nicht: „Anlage A“ kann keinen Ausgang „DCC Extended“ schalten.",
                "w5: „w5“ schaltet nicht: Die Adresse gehört zu „W3“ im Gleisplan — die stellt der "
                "Weichen-Baustein.",
                "k0: „k0“ hat keinen gültigen Knoten (1–256) — der Kasten würde nichts schalten.",
                "k257: „k257“ hat keinen gültigen Knoten (1–256) — der Kasten würde nichts "
                "schalten.",
                "a2049: „a2049“ hat keine gültige Adresse (1–2048) — der Kasten würde nichts "
                "schalten."}));
  std::vector<std::string> ids;
  for (const ablaufObjekt& o : s->ablauf().ablaufZentralen()) ids.push_back(o.ID);
  // "o" is left out because it has no standard role, which matches the finding for "os" above.
  EXPECT_EQ(ids, (std::vector<std::string>{"zentrale:a", "zentrale:z"}));
}

TEST_F(LichtSim, WriterWithoutSenderDropsAndKeepsTheTrace) {
  ablauf::Schreibwunsch w;
  w.Objekt = "schalt:a|dcc|30";
  w.Detail = "rot";
  w.An = true;
  w.PlanName = "P";
  w.Baustein = "s1";
  // No sender has been started in this test, so the wish finds no place in the queue. It must be
  // dropped with a log line and must not block the caller.
  s->ablauf().ablaufSchaltSchreiben(w);
  EXPECT_TRUE(imLog("Ablaufsteuerung: Ablauf „P“ / s1 — Schaltschlange voll, DCC Basic 30 nicht "
                    "geschaltet."));
  const std::vector<ablaufSpurZeile> spur = s->ablauf().ablaufSpurLesen();
  // The trace records the wish even though nothing was switched. It files it under the station,
  // "zentrale:a", and not under the longer key of the output.
  ASSERT_EQ(spur.size(), 1u);
  EXPECT_EQ(spur[0].Detail.Text, "DCC Basic 30 → rot");
  EXPECT_EQ(spur[0].Objekt, "zentrale:a");

  // A deleted uncoupler is reported once, however often it is wished.
  w.Objekt = "entkuppler:9";
  w.Detail = "puls";
  s->ablauf().ablaufEntkupplerSchreiben(w);
  s->ablauf().ablaufEntkupplerSchreiben(w);
  // Counts lines by hand because imLog only tells whether there is at least one.
  int zeilen = 0;
  for (const std::string& z : s->logRing().zeilen())
    if (z.find("Ablauf „P“ / s1: Dieses Entkupplungsgleis gibt es im Gleisplan nicht mehr. — nicht "
               "ausgelöst.") != std::string::npos)
      ++zeilen;
  EXPECT_EQ(zeilen, 1);
}

TEST_F(LichtSim, SenderRunsCommandsOneAfterTheOther) {
  base::TaskGroup g;
  g.go([this](base::Context ctx) { s->ablauf().startSchaltSender(ctx); });
  // Gives the sender time to start. A wish written before that would be dropped, as in the test
  // above.
  uhr.sleep(10ms);
  ablauf::Schreibwunsch w;
  w.Objekt = "schalt:a|dcc|30";
  w.Detail = "rot";
  w.PlanName = "P";
  w.Baustein = "s1";
  s->ablauf().ablaufSchaltSchreiben(w);
  w.Objekt = "schalt:a|dcc|31";
  s->ablauf().ablaufSchaltSchreiben(w);
  // Simulated time, long enough for both pulses to end.
  uhr.sleep(2s);
  std::vector<std::string> folge;
  for (const fakes::FakeAufruf& a : treiber->aufrufe())
    if (a.op == "SetAccessory") folge.push_back(a.detail);
  // The second ON comes only after the first OFF. Had the commands overlapped, "31 1 true" would
  // stand before "30 1 false".
  EXPECT_EQ(folge, (std::vector<std::string>{"30 1 true", "30 1 false", "31 1 true", "31 1 false"}));
  EXPECT_TRUE(imLog("Ablaufsteuerung: DCC Adresse 30 rot — Ablauf „P“ / s1"));
  g.stop();
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// A plan with a single button "t1". With an empty art the value is left out instead of being
// stored as empty text.
ablauf::Plan tastenPlan(const std::string& art) {
  ablauf::Plan p;
  p.ID = "p";
  p.Name = "P";
  ablauf::Baustein b;
  b.ID = "t1";
  b.Art = "taste";
  if (!art.empty()) b.Werte["art"] = art;
  p.Bausteine = {b};
  return p;
}

TEST_F(LichtSim, LatchedPlanButtons) {
  Ablauf& ab = s->ablauf();
  // The read needs the server's lock, so the lambda takes it for each call and releases it again
  // before the next save or press.
  const auto stand = [&] {
    base::MutexLock lock(s->mu);
    return ab.ablaufSchalterStandLocked();
  };
  ASSERT_TRUE(ab.ablaufSpeichern({tastenPlan("schalter")}));
  EXPECT_TRUE(ab.ablaufTasteSetzen("t1", true, uhr.now()));
  EXPECT_EQ(stand(), (std::map<std::string, bool>{{"t1", true}}));
  // Changed to a plain push button: gone at the next read, and not back when it is latched again.
  ASSERT_TRUE(ab.ablaufSpeichern({tastenPlan("taster")}));
  EXPECT_TRUE(stand().empty());
  // Pressing a plain push button is refused as a latch: the call returns false and leaves no
  // entry.
  EXPECT_FALSE(ab.ablaufTasteSetzen("t1", true, uhr.now()));
  ASSERT_TRUE(ab.ablaufSpeichern({tastenPlan("schalter")}));
  EXPECT_TRUE(stand().empty());
  // A cold start empties the set.
  EXPECT_TRUE(ab.ablaufTasteSetzen("t1", true, uhr.now()));
  ab.ablaufKaltstart();
  EXPECT_TRUE(stand().empty());
}

}  // namespace
}  // namespace talvor::server
