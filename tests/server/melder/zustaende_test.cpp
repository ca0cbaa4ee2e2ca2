// The pure steps of the feedback part: S88 answers, module records, way texts and the sensor
// display rule per interface.
#include <gtest/gtest.h>

#include "base/json.h"
#include "project/fixtures.h"
#include "server/melder/zustaende.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {
namespace {

namespace adr = sirdal::melderadresse;

TEST(MelderS88, ModuleListDecoding) {
  // The first byte counts the modules, and an address and type pair follows for each. The answer
  // lists 5 before 3, but the result is sorted by address, so m[0] is module 3.
  auto m = parseS88Modules({2, 5, 0x31, 3, 0x00});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Addr, 3);
  EXPECT_EQ(m[0].Name, "Standard S88");
  EXPECT_EQ(m[0].Channels, 16);
  EXPECT_EQ(m[1].Addr, 5);
  EXPECT_EQ(m[1].Model, "Dravo-Kanto-8");
  EXPECT_EQ(m[1].Channels, 8);
  EXPECT_EQ(m[1].Bus, 0);

  // Only the low seven bits of the address byte count here: 0x85 becomes 5. A type the decoder has
  // no name for still yields a module, named by its hex code.
  auto hoch = parseS88Modules({1, 0x85, 0x33});
  ASSERT_EQ(hoch.size(), 1u);
  EXPECT_EQ(hoch[0].Addr, 5);
  EXPECT_EQ(hoch[0].Name, "S88-Modul 0x33");
  // Two modules announced but only one pair sent: the whole list is dropped rather than half of it
  // kept.
  EXPECT_TRUE(parseS88Modules({2, 5, 0x31}).empty());

  // Bus order 3, 5, 1, 2: a descent splits the modules into buses 1 and 2.
  auto busse = parseS88Modules({4, 1, 0, 2, 0, 3, 0, 5, 0, 3, 5, 1, 2});
  // Results stay in address order 1, 2, 3, 5 while the trailing bytes give the bus order. The step
  // from 5 down to 1 starts bus 2, so modules 1 and 2 land there.
  ASSERT_EQ(busse.size(), 4u);
  EXPECT_EQ(busse[0].Bus, 2);
  EXPECT_EQ(busse[1].Bus, 2);
  EXPECT_EQ(busse[2].Bus, 1);
  EXPECT_EQ(busse[3].Bus, 1);
  // An order that only ascends shows no split, and bus 0 stands for that.
  for (const auto& b : parseS88Modules({3, 1, 0, 2, 0, 3, 0, 1, 2, 3})) EXPECT_EQ(b.Bus, 0);
}

TEST(MelderS88, SensorStateDecoding) {
  const std::vector<FeedbackModule> module = parseS88Modules({1, 5, 0x31});
  // Module 5 (8 channels): only the low byte counts; module 133 unknown: 16 channels.
  std::map<std::string, FeedbackChannel> vorher;
  // Both channels start occupied, so the one answer below covers a state that stays and one that
  // changes.
  for (int64_t c : {1, 2}) {
    FeedbackChannel f;
    f.Module = 5;
    f.Channel = c;
    f.Occupied = true;
    f.LastChange = "08:00:00";
    vorher["5:" + std::to_string(c)] = f;
  }
  // Each entry is an address, a high byte and a low byte. The third entry lacks its low byte and
  // adds no channels, yet the two complete ones before it are kept.
  auto k = parseS88Melder({3, 5, 0xFF, 0x01, 0x85, 0x80, 0x00, 7, 0}, module, vorher, "09:00:00");
  ASSERT_EQ(k.size(), 8u + 16u);
  EXPECT_TRUE(k[0].Occupied);
  EXPECT_EQ(k[0].LastChange, "08:00:00");  // unchanged
  EXPECT_FALSE(k[1].Occupied);
  EXPECT_EQ(k[1].LastChange, "09:00:00");  // changed
  // Unlike in the module list, the high bit of the address is kept here: 0x85 stays 133.
  EXPECT_EQ(k[8].Module, 133);
  // Channel 16 is the top bit of the high byte, 0x80; the low byte carries channels 1 to 8.
  EXPECT_TRUE(k[8 + 15].Occupied);
  EXPECT_TRUE(parseS88Melder({}, module, {}, "x").empty());
}

TEST(MelderTexte, WayTexts) {
  EXPECT_EQ(wegText("eof", "weg"), "Das Gerät hat die Verbindung geschlossen.");
  EXPECT_EQ(wegText("probe", " read tcp 127.0.0.1:5->127.0.0.1:6: i/o timeout "),
            "Antwortet nicht mehr auf die Prüfung. (Zeitüberschreitung: keine Antwort in der "
            "erlaubten Zeit)");
  // A detail that is not recognised is passed through in brackets, whereas the timeout above is
  // replaced by a German explanation.
  EXPECT_EQ(wegText("aufbau", "Gerät antwortet nicht"),
            "Verbindungsaufbau fehlgeschlagen. (Gerät antwortet nicht)");
  EXPECT_EQ(wegText("neuaufbau", ""),
            "Leitung freigegeben — wird beim nächsten Bedarf neu aufgebaut.");
  EXPECT_EQ(wegText("xyz", ""), "Verbindung beendet, Grund nicht gemeldet.");
}

TEST(MelderModule, FromScanTakesOnlyOptionsOfTheirType) {
  sirdal::driver::BusModule b{.Address = 7, .Bus = 2, .Name = "K", .Channels = 2};
  b.Options["type"] = json::Value(4);
  // A number where a text belongs: the option is ignored and the model falls back to the module's
  // name, "K".
  b.Options["model"] = json::Value(3);
  b.Options["channelNames"] = json::Value(json::Value::Array{json::Value("a")});
  b.Options["gehoert"] = json::Value(true);
  auto m = feedbackModulesFromScan({b});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, 4);
  EXPECT_EQ(m[0].Model, "K");
  EXPECT_TRUE(m[0].Gehoert);
  auto k = buildFeedbackChannels(m, nullptr, "10:00:00");
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[KanalSchluessel(7, 1)].Name, "a");
  // The name list is shorter than the channel count, so channel 2 exists with an empty name.
  EXPECT_EQ(k[KanalSchluessel(7, 2)].Name, "");
  FeedbackState st;
  st.InterfaceID = "x";
  base::Result<std::string> leer = json::marshal(st);
  ASSERT_TRUE(leer);
  // Empty lists must be written as [] and not as null.
  EXPECT_EQ(*leer, R"({"updated":"","interfaceId":"x","modules":[],"channels":[]})");
}

project::Interface itf(std::string id, int64_t typ, bool standard) {
  project::Interface i = project::testing::itf(std::move(id));
  i.DeviceID = typ;
  i.Capabilities = {"feedback"};
  if (standard) i.StandardFor = {"feedback"};
  return i;
}

TEST(MelderAnzeige, AddressTable) {
  struct Fall {
    std::string text;
    bool ok;
    int64_t modul, kontakt;
    std::string schluessel, zeige;
  };
  const std::string nbsp = "\u00a0";
  // LocoNet n is module 10000 + n, contact 1, with n up to 4096; CAN a.b is module 20000 + a,
  // contact b from 1 to 8. So 10012.2 has no LocoNet form and is shown as it is. Text that is no
  // address keeps its trimmed self as key.
  const std::vector<Fall> faelle{
      {"3.5", true, 3, 5, "3.5", "3.5"},
      {" 03 . 05 ", true, 3, 5, "3.5", "3.5"},
      {"\t03" + nbsp + "." + nbsp + "05\t", true, 3, 5, "3.5", "3.5"},
      {"0.1", true, 0, 1, "0.1", "0.1"},
      {"3.0", false, 0, 0, "3.0", "3.0"},
      {"LocoNet 12", true, 10012, 1, "10012.1", "LocoNet 12"},
      {"ln4096", true, 14096, 1, "14096.1", "LocoNet 4096"},
      {"L 4097", false, 0, 0, "L 4097", "L 4097"},
      {"10012.1", true, 10012, 1, "10012.1", "LocoNet 12"},
      {"10012.2", true, 10012, 2, "10012.2", "10012.2"},
      {"CAN 3.2", true, 20003, 2, "20003.2", "CAN 3.2"},
      {"c 255.8", true, 20255, 8, "20255.8", "CAN 255.8"},
      {" can 256.1", false, 0, 0, "can 256.1", "can 256.1"},
      {"can 3.9", false, 0, 0, "can 3.9", "can 3.9"},
      {"1234567890.1", false, 0, 0, "1234567890.1", "1234567890.1"},
      {"  Block A ", false, 0, 0, "Block A", "Block A"},
  };
  for (const Fall& f : faelle) {
    auto a = adr::Lies(f.text);
    EXPECT_EQ(a.has_value(), f.ok) << f.text;
    if (a) {
      EXPECT_EQ(a->Modul, f.modul) << f.text;
      EXPECT_EQ(a->Kontakt, f.kontakt) << f.text;
    }
    EXPECT_EQ(adr::Schluessel(f.text), f.schluessel) << f.text;
    // Shown at a Z21 in its notation, at any other interface as the key.
    const std::map<std::string, bool> menge{{"z", true}, {"", false}};
    EXPECT_EQ(melderZeigeAm(menge, "z", f.text), f.zeige) << f.text;
    EXPECT_EQ(melderZeigeAm(menge, "s88", f.text), f.schluessel) << f.text;
  }
  // Module 0 reads as a valid address in the table above, but no module is returned for it.
  EXPECT_FALSE(moduleOfMelderAddr("0.1"));
  EXPECT_EQ(moduleOfMelderAddr("LocoNet 1"), 10001);
}

TEST(MelderAnzeige, DisplaySetAndSensorText) {
  project::File leer;
  EXPECT_EQ(melderZ21Projekt(&leer), (std::map<std::string, bool>{{"", false}}));
  EXPECT_EQ(melderZ21Projekt(nullptr), (std::map<std::string, bool>{{"", false}}));
  project::File zwei;
  zwei.Interfaces = {itf("z", 122, true), itf("s", 10, true)};
  // The empty key answers for addresses that name no interface. With two standard interfaces for
  // feedback it stays false, and the one that is not a Z21 gets no entry.
  EXPECT_EQ(melderZ21Projekt(&zwei), (std::map<std::string, bool>{{"", false}, {"z", true}}));
  project::File eine;
  eine.Interfaces = {itf("z", 122, true), itf("s", 10, false)};
  const auto menge = melderZ21Projekt(&eine);
  // Now z alone is the standard, so addresses without an interface take the Z21 notation too.
  EXPECT_TRUE(menge.at(""));
  // The part before the bar is the interface's ID, which is looked up for its name; without a bar
  // the text names no interface.
  EXPECT_EQ(rcMelderText({{"z", "Zentrale"}}, menge, "z|CAN 3.2"), "Melder CAN 3.2 am Zentrale");
  EXPECT_EQ(rcMelderText({}, melderZ21Projekt(&zwei), "7.3"), "Melder 7.3");
  EXPECT_EQ(rcMelderText({}, menge, "10005.1"), "Melder LocoNet 5");
}

}  // namespace
}  // namespace talvor::server
