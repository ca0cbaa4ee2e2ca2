// The dry run's adaptations of a layout: virtual devices, lent switching and sensor addresses
// with their marks and the way back, and the driving map's virtual and detached sensors.
#include "server/sim/plan.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace talvor::server::simplan {
namespace {

// A parse error marks the test as failed but does not stop it, because a function that returns a
// value cannot use ASSERT.
json::Value lies(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

// Object keys come out sorted, so whole objects can be compared as text whatever order they were
// set in. A failed marshal gives "?", which matches no expected text.
std::string text(const json::Value& v) { return json::marshal(v).value_or("?"); }

project::TrackPlan plan(std::string_view modell) {
  project::TrackPlan p;
  p.Model = lies(modell);
  return p;
}

// Returns a reference into the plan, so later changes to that element show through it; an index
// past the end throws.
const json::Value& inst(const project::TrackPlan& p, size_t i) {
  return p.Model.find("insts")->asArray().at(i);
}

// Fills just the fields that decide which device takes a role; the rest keep their defaults.
project::Interface itf(std::string id, int64_t geraet, std::vector<std::string> caps,
                       std::vector<std::string> standard = {}, bool an = true) {
  project::Interface i;
  i.ID = std::move(id);
  i.DeviceID = geraet;
  i.Capabilities = json::List<std::string>(std::move(caps));
  i.StandardFor = json::List<std::string>(std::move(standard));
  i.Enabled = an;
  return i;
}

TEST(SimPlanWerte, AdresseKennungGleich) {
  struct Fall {
    const char* wert;  // nullptr: absent
    int64_t adresse;
    bool gueltig;
    const char* kennung;
  };
  // The address is cut to a whole number while the identifier keeps the fraction: 12.7 gives 12
  // and "12.7". Text counts when it is a number throughout, so "7" is valid and "7a" is not. Zero
  // and negative numbers are invalid, though -3 is still returned. Null and an absent value look
  // the same here.
  const Fall faelle[] = {
      {"12", 12, true, "12"},      {"12.0", 12, true, "12"},     {"12.7", 12, true, "12.7"},
      {"0", 0, false, "0"},        {"-3", -3, false, "-3"},      {"\"7\"", 7, true, "7"},
      {"\"7a\"", 0, false, "7a"},  {"\"0\"", 0, false, "0"},     {"true", 0, false, "true"},
      {"null", 0, false, "<nil>"}, {nullptr, 0, false, "<nil>"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.wert ? f.wert : "absent");
    json::Value v = f.wert ? lies(f.wert) : json::Value();
    // The null pointer stands for a missing key, as opposed to a key that holds null.
    const json::Value* p = f.wert ? &v : nullptr;
    EXPECT_EQ(planAdresse(p), std::make_pair(f.adresse, f.gueltig));
    EXPECT_EQ(planKennung(p), f.kennung);
  }
  const json::Value zwoelf(12), zwoelfText("12"), null;
  EXPECT_TRUE(planGleich(nullptr, nullptr));
  // Unlike planKennung, the comparison does tell a missing key from a null one.
  EXPECT_FALSE(planGleich(nullptr, &null));
  // A number and its text form are equal, so 12 matches "12".
  EXPECT_TRUE(planGleich(&zwoelf, &zwoelfText));
}

TEST(SimPlanWerte, AdressenWaehlen) {
  // The key joins the element's id and the field name, and the same key leads to the same start
  // address again.
  EXPECT_EQ(simAdresse("12/swAddr", {}), 1377);
  EXPECT_EQ(simAdresse("12/swAddr", {1377, 1378}), 1379);
  // Counting up wraps from 2040 to 1000; with everything taken the start is answered.
  std::set<int64_t> alle;
  for (int64_t a = 1000; a <= 2040; ++a) alle.insert(a);
  // Leaves 1000 as the one free address: the search from 1377 finds everything up to 2040 taken,
  // wraps and stops there.
  alle.erase(1000);
  EXPECT_EQ(simAdresse("12/swAddr", alle), 1000);
  alle.insert(1000);
  EXPECT_EQ(simAdresse("12/swAddr", alle), 1377);

  EXPECT_EQ(simMelderAdresse("B1", {}), "384.3");
  // The number before the dot counts up while the one after it stays: 384.3 and 385.3 are taken,
  // so 386.3 follows.
  EXPECT_EQ(simMelderAdresse("B1", {"384.3", "385.3"}), "386.3");
}

// Merging keeps older entries such as swAddr and lets a newer value replace one with the same key,
// so swProto goes from "mm" to "x".
TEST(SimPlanWerte, MarkeVereinen) {
  const json::Value alt =
      lies(R"({"vorher":{"swAddr":0,"swProto":"mm"},"geliehen":{"swAddr":1377}})");
  EXPECT_EQ(
      text(simMarkeVereinen(&alt, {{"fbAddr", json::Value("")}, {"swProto", json::Value("x")}},
                            {{"fbAddr", json::Value("159.6")}})),
      R"({"geliehen":{"fbAddr":"159.6","swAddr":1377},"vorher":{"fbAddr":"","swAddr":0,"swProto":"x"}})");
  // A mark that is not an object is treated as absent, and the result still has both parts.
  const json::Value kaputt("kein Objekt");
  EXPECT_EQ(text(simMarkeVereinen(&kaputt, {}, {})), R"({"geliehen":{},"vorher":{}})");
}

TEST(SimGeraete, VirtuelleGeraete) {
  struct Fall {
    const char* name;
    std::vector<project::Interface> itfs;
    std::vector<std::string> zentrale;  // empty: none added
    bool melder;
  };
  // A role is covered when an enabled device has it. Device 3 is the exception for switching: the
  // capability alone is not enough there, it must also be the standard for it. What stays
  // uncovered goes to a virtual centre, and a virtual sensor device is added when feedback is
  // missing.
  const std::vector<Fall> faelle = {
      {"Z21 mit allem", {itf("z21", 1, {"drive", "switch", "feedback"})}, {}, false},
      {"Ostrel schaltet nicht als Standard",
       {itf("os", 3, {"drive", "switch", "feedback"}, {"drive"})},
       {"switch"},
       false},
      {"Ostrel schaltet als Standard",
       {itf("os", 3, {"drive", "switch", "feedback"}, {"switch"})},
       {},
       false},
      {"ausgeschaltet zählt nicht",
       {itf("z21", 1, {"drive", "switch", "feedback"}, {}, false)},
       {"drive", "switch"},
       true},
      {"keine Schnittstelle", {}, {"drive", "switch"}, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const json::List<project::Interface> aus =
        simVirtuelleGeraeteErgaenzen(json::List<project::Interface>(f.itfs));
    // Virtual devices are appended behind the existing ones, the centre before the sensor device,
    // so i first points at the centre if there is one.
    size_t i = f.itfs.size();
    ASSERT_EQ(aus.size(), i + (f.zentrale.empty() ? 0 : 1) + (f.melder ? 1 : 0));
    if (!f.zentrale.empty()) {
      const project::Interface& z = aus[i++];
      EXPECT_EQ(z.ID, "if_sim_zentrale");
      EXPECT_EQ(z.DeviceID, 3);
      // The centre offers the missing roles and no others, so it does not compete with a real
      // device for a role that is already covered.
      EXPECT_EQ(std::vector<std::string>(z.Capabilities), f.zentrale);
      EXPECT_EQ(std::vector<std::string>(z.StandardFor), f.zentrale);
      EXPECT_EQ(text(z.Options),
                R"({"dcc":true,"defaultProtocol":"dcc","mfx":true,"motorola":false})");
      EXPECT_TRUE(z.Enabled && z.RxWatchdogOff && !z.IsNV);
      EXPECT_EQ(z.Transport, "sim");
    }
    if (f.melder) {
      const project::Interface& m = aus[i];
      EXPECT_EQ(m.ID, "if_sim_melder");
      EXPECT_EQ(m.DeviceID, 10);
      EXPECT_TRUE(m.IsNV && m.Enabled);
      EXPECT_EQ(std::vector<std::string>(m.Capabilities),
                (std::vector<std::string>{"feedback", "railcom"}));
    }
  }
}

TEST(SimGeraete, InterfacesDerSimulation) {
  project::Interface z = itf("z21", 1, {"drive", "switch", "feedback"});
  z.Host = "192.168.0.111";
  z.Port = 21105;
  z.Transport = "udp";
  z.CutBoostersOnFault = true;
  z.Name = "Keller";
  const json::List<project::Interface> liste(std::vector{z});
  // This device covers driving, switching and feedback, so simplified mode adds nothing and both
  // modes give the same single entry.
  for (bool einfach : {false, true}) {
    const json::List<project::Interface> aus = simInterfacesFor(liste, einfach);
    ASSERT_EQ(aus.size(), 1u);
    // Connection settings are replaced by the simulated ones, while the user's name for the device
    // stays.
    EXPECT_EQ(aus[0].Host, "sim");
    EXPECT_EQ(aus[0].Port, 0);
    EXPECT_EQ(aus[0].Transport, "sim");
    EXPECT_TRUE(aus[0].RxWatchdogOff);
    EXPECT_FALSE(aus[0].CutBoostersOnFault);
    EXPECT_EQ(aus[0].Name, "Keller");
  }
  // Exact mode invents nothing, even for a layout without any device.
  EXPECT_TRUE(simInterfacesFor({}, false).empty());
  // With no device at all, simplified mode adds both the centre and the sensor device.
  EXPECT_EQ(simInterfacesFor({}, true).size(), 2u);
}

TEST(SimGeraete, GeraetFuerRolle) {
  // "aus" is standard for switching but disabled, so "b" wins although it comes last.
  const json::List<project::Interface> itfs(std::vector<project::Interface>{
      itf("os", 3, {"switch"}), itf("aus", 1, {"switch"}, {"switch"}, false),
      itf("a", 1, {"switch"}), itf("b", 1, {"switch"}, {"switch"})});
  EXPECT_EQ(simGeraetFuer(itfs, "switch"), "b");
  // Without a standard, "a" is taken and not the earlier "os": device 3 switches only when it is
  // the standard.
  EXPECT_EQ(simGeraetFuer(json::List<project::Interface>(std::vector{itfs[0], itfs[2]}), "switch"),
            "a");
  EXPECT_EQ(simGeraetFuer(itfs, "drive"), "");
}

TEST(SimPlanAdressen, Leihen) {
  project::TrackPlan p = plan(R"({"insts":[
    {"id":12,"type":"turnout_left","swAddr":0,"swInterfaceId":"z21","swProto":"mm"},
    {"id":"D","type":"dkw"},
    {"id":"D1","type":"dkw","opts":{"antriebe":1},"swAddr":3},
    {"id":"E","type":"dreiweg","swAddr":4,"swInterfaceId":"z21","swProto":"mm"},
    {"id":"G","type":"gerade"},
    "kein Objekt"],
   "signals":[{"id":"S","type":"was auch immer","swAddr":"5"},{"id":"S2"}]})");
  // Turnout 12, D, E and signal S2 borrow. D1 is set to one drive and has its address, a plain
  // track needs none, the entry that is no object is skipped, and signal S has the valid text
  // address "5".
  EXPECT_EQ(simPlanAdressenErgaenzen(p.Model, "if_sim_zentrale"), 4);

  EXPECT_EQ(
      text(inst(p, 0)),
      R"({"id":12,"swAddr":1377,"swAddrSim":{"geliehen":{"swAddr":1377,"swInterfaceId":"if_sim_zentrale","swProto":"dcc"},)"
      R"("vorher":{"swAddr":0,"swInterfaceId":"z21","swProto":"mm"}},"swInterfaceId":"if_sim_zentrale","swProto":"dcc","type":"turnout_left"})");
  const json::Value& d = inst(p, 1);
  // A dkw without further options has two drives and so needs both addresses.
  EXPECT_TRUE(planAdresse(d.find("swAddr")).second);
  EXPECT_TRUE(planAdresse(d.find("swAddr2")).second);
  // D had none of these keys before, so there is nothing to note; on the way back an empty
  // "vorher" means that the lent keys are removed.
  EXPECT_EQ(text(*d.find("swAddrSim")->find("vorher")), "{}");
  EXPECT_EQ(inst(p, 2).find("swAddrSim"), nullptr);
  // Only the second drive was missing: interface and protocol stay.
  const json::Value& e = inst(p, 3);
  EXPECT_EQ(text(*e.find("swAddrSim")),
            R"({"geliehen":{"swAddr2":)" + text(*e.find("swAddr2")) + R"(},"vorher":{}})");
  EXPECT_EQ(e.find("swInterfaceId")->asString(), "z21");
  EXPECT_EQ(e.find("swProto")->asString(), "mm");
  EXPECT_EQ(inst(p, 4).find("swAddr"), nullptr);
  const auto& signale = p.Model.find("signals")->asArray();
  // A signal's type plays no part; what counts is whether it has an address.
  EXPECT_EQ(signale[0].find("swAddrSim"), nullptr);
  EXPECT_NE(signale[1].find("swAddrSim"), nullptr);

  // A model that holds no object is left alone and counts 0.
  json::Value ohne;
  EXPECT_EQ(simPlanAdressenErgaenzen(ohne, "x"), 0);
}

TEST(SimPlanAdressen, GleicherStartUndBelegte) {
  // W12 and W41 hash to the same start address 1198; 1199 is taken by a third turnout.
  project::TrackPlan p = plan(R"({"insts":[
    {"id":"W12","type":"y"},{"id":"W41","type":"ekw","swAddr2":1199},{"id":"X","type":"y","swAddr":1198.0}]})");
  // 1198 is X's own address, so neither may take it.
  EXPECT_EQ(simPlanAdressenErgaenzen(p.Model, "z"), 2);
  // W12 starts at 1198, which X holds even though it is written 1198.0. 1199 is W41's second
  // address, so 1200 is the first free one. W41 then finds that taken as well and gets 1201.
  EXPECT_EQ(inst(p, 0).find("swAddr")->asNumber(), 1200);
  EXPECT_EQ(inst(p, 1).find("swAddr")->asNumber(), 1201);

  // With nothing occupied, W12 keeps the shared start. Its loan counts as taken at once, so W41
  // moves on to 1199.
  project::TrackPlan q = plan(R"({"insts":[{"id":"W12","type":"y"},{"id":"W41","type":"y"}]})");
  simPlanAdressenErgaenzen(q.Model, "z");
  EXPECT_EQ(inst(q, 0).find("swAddr")->asNumber(), 1198);
  EXPECT_EQ(inst(q, 1).find("swAddr")->asNumber(), 1199);
}

// Lending followed by removal must reproduce the plan exactly, including the difference between an
// empty value and a missing key. The marks carry what is needed for that.
TEST(SimPlanAdressen, EntfernenStelltHer) {
  const std::string_view modell = R"({"insts":[
    {"id":12,"type":"turnout_left","swAddr":0,"swInterfaceId":"z21","swProto":"mm","fbAddr":""},
    {"id":"D","type":"dkw","fbInterfaceId":"weg"}],
   "signals":[{"id":"S"}],
   "blocks":[{"id":"B1","fbInterfaceId":"z21","sensors":[{"len":10}]},{"id":"B2","sensors":[]}]})";
  project::TrackPlan p = plan(modell);
  const project::TrackPlan original = p;
  // "z21" is the one known device, so D's binding to "weg" is removed and noted. The two lending
  // steps then add to the same marks.
  simPlanMelderGeraeteLoesen(p.Model, {"z21"});
  simPlanAdressenErgaenzen(p.Model, "if_sim_zentrale");
  simPlanMelderLeihen(p.Model);
  // Makes sure the plan was changed at all; otherwise the comparison after the removal would prove
  // nothing.
  ASSERT_NE(text(p.Model), text(original.Model));
  // Turnout 12, D, S, B1 and its sensor carry marks.
  EXPECT_EQ(simPlanAdressenEntfernen(p.Model), 5);
  EXPECT_EQ(text(p.Model), text(original.Model));

  // The user changed the lent address: his value is kept, the lent device and protocol go.
  project::TrackPlan q = plan(modell);
  simPlanAdressenErgaenzen(q.Model, "if_sim_zentrale");
  q.Model["insts"].asArray()[0]["swAddr"] = json::Value(17);
  // Turnout 12, D and S; no sensor addresses were lent in this plan, so the blocks carry no marks.
  EXPECT_EQ(simPlanAdressenEntfernen(q.Model), 3);
  EXPECT_EQ(
      text(inst(q, 0)),
      R"({"fbAddr":"","id":12,"swAddr":17,"swInterfaceId":"z21","swProto":"mm","type":"turnout_left"})");
  // D's lent keys had no earlier value and disappear. Its binding to "weg" was never loosened here
  // and stays.
  EXPECT_EQ(text(inst(q, 1)), R"({"fbInterfaceId":"weg","id":"D","type":"dkw"})");

  // Without "geliehen" all six keys go back to "vorher" or away.
  project::TrackPlan r =
      plan(R"({"insts":[{"id":1,"swAddr":9,"swAddr2":8,"swInterfaceId":"a","swProto":"dcc",
    "fbAddr":"1.1","fbInterfaceId":"b","name":"bleibt","swAddrSim":{"vorher":{"swAddr":3,"fbAddr":"2.2"}}}]})");
  EXPECT_EQ(simPlanAdressenEntfernen(r.Model), 1);
  // swAddr and fbAddr return to 3 and 2.2. swAddr2, both device keys and the protocol have no
  // entry in "vorher" and are removed, while the name is not one of the six keys and stays.
  EXPECT_EQ(text(inst(r, 0)), R"({"fbAddr":"2.2","id":1,"name":"bleibt","swAddr":3})");
}

TEST(SimPlanMelder, LeihenUndLoesen) {
  project::TrackPlan p = plan(R"({
   "blocks":[{"id":"B1","fbInterfaceId":"z21","sensors":[{"len":10},{"addr":"  "}]},
             {"id":"B2","sensors":[]},
             {"id":"B3","fbInterfaceId":"weg","sensors":[{"addr":"159.6"}]}],
   "insts":[{"id":12,"type":"turnout_left","fbAddr":"","swAddr":0},
            {"id":13,"type":"turnout_left","fbAddr":"1.1","fbInterfaceId":"weg"},
            {"id":14,"type":"gerade"}]})");
  // B3 and turnout 13 point to the missing "weg"; B1's device "z21" is known and is kept for now.
  EXPECT_EQ(simPlanMelderGeraeteLoesen(p.Model, {"z21"}), 2);
  // The functions edit the plan in place, so this reference also shows what the later calls
  // change.
  const auto& bloecke = p.Model.find("blocks")->asArray();
  EXPECT_EQ(bloecke[2].find("fbInterfaceId"), nullptr);
  EXPECT_EQ(text(*bloecke[2].find("swAddrSim")),
            R"({"geliehen":{},"vorher":{"fbInterfaceId":"weg"}})");
  // Loosening removes the device alone; the element's own sensor address stays.
  EXPECT_EQ(inst(p, 1).find("fbAddr")->asString(), "1.1");

  simPlanAdressenErgaenzen(p.Model, "if_sim_zentrale");
  // B1's sensors have no address: the first borrows, the block loses its device. B2 has no
  // sensor object to lend to. Turnout 12 avoids B3's 159.6.
  EXPECT_EQ(simPlanMelderLeihen(p.Model), 2);
  EXPECT_EQ(
      text(bloecke[0]),
      R"({"id":"B1","sensors":[{"addr":"384.3","len":10,"swAddrSim":{"geliehen":{"addr":"384.3"},"vorher":{}}},{"addr":"  "}],)"
      R"("swAddrSim":{"geliehen":{},"vorher":{"fbInterfaceId":"z21"}}})");
  EXPECT_EQ(text(*bloecke[1].find("sensors")), "[]");
  const json::Value& w = inst(p, 0);
  // The start would be 159.6, which B3 already uses, so the next module is taken.
  EXPECT_EQ(w.find("fbAddr")->asString(), "160.6");
  // One mark holds the loans of both steps: the switching keys from the first call and fbAddr from
  // the second. There was no fbInterfaceId, so none is noted.
  EXPECT_EQ(
      text(*w.find("swAddrSim")),
      R"({"geliehen":{"fbAddr":"160.6","swAddr":1377,"swInterfaceId":"if_sim_zentrale","swProto":"dcc"},)"
      R"("vorher":{"fbAddr":"","swAddr":0}})");
}

follower::FollowerTopo karte(std::string_view text) {
  follower::FollowerTopo t;
  EXPECT_TRUE(json::unmarshal(text, t)) << text;
  return t;
}

// Both steps on the driving map: first the bindings to devices other than "an" are removed, then
// blocks without a sensor address get a virtual sensor.
TEST(SimKarte, VirtuelleUndGeloesteMelder) {
  follower::FollowerTopo t = karte(R"({"blocks":[
   {"id":"B1","cmLen":120},
   {"id":"B7","cmLen":50,"melders":[{"itf":"aus","addr":" \t","lenCm":50}]},
   {"id":"B30","cmLen":60,"melders":[]},
   {"id":"M","cmLen":80,"melders":[{"itf":"aus","addr":"1.1","lenCm":80},{"itf":"an","addr":"1.2"}],
    "ends":[[{"block":"B1","toEnd":0,"via":[{"id":"W","fbItf":"aus"},{"id":"V","fbItf":"aus","fbAddr":"2.1"}],
              "pieces":[{"id":"P","fbItf":"weg","fbAddr":"2.2"}]}],[]]}]})");
  // The four are M's first sensor, V, P and the sensor of B7, which counts although its address is
  // blank.
  EXPECT_EQ(simMelderGeraeteBereinigen(&t, {"an"}), 4);
  const follower::FollowerBlock& m = t.Blocks[3];
  // The sensor loses its device but not its address, so it can still report in the dry run.
  EXPECT_EQ(m.Melders[0].Itf, "");
  EXPECT_EQ(m.Melders[0].Addr, "1.1");
  EXPECT_EQ(m.Melders[1].Itf, "an");
  const follower::FollowerHop& hop = m.Ends[0][0];
  EXPECT_EQ(hop.Via[0].FbItf, "aus");  // no address: nothing to report, binding kept
  EXPECT_EQ(hop.Via[1].FbItf, "");
  EXPECT_EQ(hop.Pieces[0].FbItf, "");

  // B7 and B30 hash to the same sensor: the second gets the next module.
  EXPECT_EQ(simMelderErgaenzen(&t), 3);
  struct Soll {
    const char* addr;
    double len;
  };
  const Soll soll[] = {{"384.3", 120}, {"346.3", 50}, {"347.3", 60}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(t.Blocks[i].ID);
    // Exactly one for B7 too: its blank sensor does not remain beside the virtual one.
    ASSERT_EQ(t.Blocks[i].Melders.size(), 1u);
    const follower::FollowerMelder& s = t.Blocks[i].Melders[0];
    EXPECT_EQ(s.Addr, soll[i].addr);
    EXPECT_EQ(s.Itf, "");
    // The virtual sensor covers the whole block, so its length is the block's cmLen.
    EXPECT_EQ(s.LenCm, soll[i].len);
    EXPECT_EQ(s.Role, "melden");
  }
  EXPECT_EQ(t.Blocks[3].Melders.size(), 2u);
  // Both functions accept a missing map and report no changes.
  EXPECT_EQ(simMelderErgaenzen(nullptr), 0);
  EXPECT_EQ(simMelderGeraeteBereinigen(nullptr, {}), 0);
}

}  // namespace
}  // namespace talvor::server::simplan
