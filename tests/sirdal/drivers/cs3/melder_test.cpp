// The pure side of the station's feedback: numbering, plan, module list, events, channel
// descriptions and the configuration collectors.
#include "sirdal/drivers/cs3/melder.h"

#include <gtest/gtest.h>

namespace talvor::sirdal::drivers::cs3 {
namespace {

// Gives "" for a missing key as well as for a value that isn't a string, so a comparison fails
// cleanly instead of dereferencing the end iterator.
std::string opt(const driver::BusModule& m, const std::string& k) {
  auto it = m.Options.find(k);
  if (it == m.Options.end()) return "";
  return it->second.isString() ? it->second.asString() : "";
}

TEST(Cs3Melder, LinkS88NumberingBothWays) {
  struct Fall {
    int modul, kanal;
    std::optional<melderStelle> stelle;
  };
  // A module number is device·1000 + bus·100 + module, and its contact is bus·1000 + (module −
  // 1)·16 + channel. For 3331.16 that is 3·1000 + 30·16 + 16 = 3496 on device 3. Bus 0 means the
  // direct contacts. Module 32, bus 4, numbers without a device and channels outside 1 to 16 have
  // no contact.
  const std::vector<Fall> faelle = {
      {1101, 5, melderStelle{1, 1005}},  {2001, 16, melderStelle{2, 16}},
      {3331, 16, melderStelle{3, 3496}}, {2132, 1, std::nullopt},
      {2401, 1, std::nullopt},           {999, 1, std::nullopt},
      {1101, 0, std::nullopt},           {1101, 17, std::nullopt},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(melderKontakt(f.modul, f.kanal), f.stelle) << f.modul << "." << f.kanal;
    // The way back must reach the same place, or events would carry a different number from the
    // one the user bound.
    if (f.stelle) {
      EXPECT_EQ(melderModul(f.stelle->kenner, f.stelle->kontakt), (melderPlatz{f.modul, f.kanal}));
    }
  }
  EXPECT_FALSE(melderModul(3, 4001));
  EXPECT_FALSE(melderModul(0, 5));
}

TEST(Cs3Melder, NumberingInForceWithReadAndUnsureSocket) {
  const zaehlung gelesen{.stand = 1, .kenner = 7};
  // Socket modules use the short number: module 3, channel 2 is contact 2·16 + 2 = 34 at the
  // socket's own device number 7.
  EXPECT_EQ(gelesen.stelle(3, 2), (melderStelle{7, 34}));
  using P = std::vector<melderPlatz>;
  EXPECT_EQ(gelesen.orte(7, 34), (P{{3, 2}}));
  // The first socket module has a second, old number, 7001, so a contact up to 16 yields two
  // places. Later modules have one.
  EXPECT_EQ(gelesen.orte(7, 5), (P{{1, 5}, {7001, 5}}));
  EXPECT_EQ(gelesen.orte(7, 0), P{});
  // Contact 497 would be the first of a 32nd module, one past the highest.
  EXPECT_EQ(gelesen.orte(7, 497), P{});
  EXPECT_EQ(gelesen.orte(9, 1005), (P{{9101, 5}}));

  // While the socket is unsure its device number isn't known, so the bound modules decide what a
  // frame from device 0 means. Contact 40 is 2·16 + 8, channel 8 of bound module 3; contact 56
  // falls in module 4, which isn't bound, and is dropped.
  const zaehlung unsicher{.stand = 2, .gebunden = {3}};
  EXPECT_EQ(unsicher.orte(0, 40), (P{{3, 8}}));
  EXPECT_EQ(unsicher.orte(0, 56), P{});
  EXPECT_EQ(unsicher.orte(0, 120), P{});
  EXPECT_EQ(unsicher.orte(5, 10), (P{{5001, 10}}));

  EXPECT_EQ(gelesen.stummFehler(7, 1).message(),
            "CS3 plus, S88 an der Zentrale: Kontakt 1 (Melder 1.1) antwortet nicht");
  EXPECT_EQ(gelesen.stummFehler(1, 1001).message(),
            "CS3 Gerät 1 Kontakt 1001 (Melder 1101.1) antwortet nicht — gibt es diesen Kontakt am "
            "Link S88?");
}

inventur gelesenMit(int laenge, uint16_t kenner = 7) {
  return inventur{.b = {.stand = 1, .UID = 0x00420001, .Kenner = kenner, .Laenge = laenge}};
}

TEST(Cs3Melder, PlanAndModuleListWithForeignModules) {
  // The socket's length of 2 puts modules 1 and 2 on the reading list although neither is bound.
  // Modules 3 and 40 lie beyond that length and turn foreign, while 1101 belongs to a link and is
  // kept for reading.
  const melderPlan p = planeMelder({3, 40, 1101}, gelesenMit(2));
  EXPECT_EQ(p.lesen, (std::vector<int>{1, 2, 1101}));
  EXPECT_EQ(p.fremd, (std::vector<int>{3, 40}));
  const std::vector<driver::BusModule> l = inventarListe(p);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Name, "Modul 1 · Kontakte 1–16");
  EXPECT_EQ(l[1].Name, "Modul 2 · Kontakte 17–32");
  EXPECT_EQ(l[0].Bus, 4);
  EXPECT_EQ(opt(l[0], "model"), "CS3 plus");
  EXPECT_EQ(l[2].Name, "Link S88 Gerät 1 · Bus 1 Modul 1 (Kontakte 1001–1016)");
  EXPECT_EQ(l[2].Bus, 1);
  EXPECT_EQ(opt(l[2], "model"), "Link S88");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(l[i].Channels, 16);
    EXPECT_EQ(l[i].Options.find("type")->second.asNumber(), 0);
    EXPECT_TRUE(l[i].Options.find("generic")->second.asBool());
    EXPECT_FALSE(l[i].Options.find("hasCurrent")->second.asBool());
    EXPECT_FALSE(l[i].Options.find("hasRailCom")->second.asBool());
  }
  // The foreign modules share one final entry with address 0 and no channels, so it can't be taken
  // for a readable module.
  EXPECT_EQ(l[3].Address, 0);
  EXPECT_EQ(l[3].Channels, 0);
  EXPECT_EQ(l[3].Name, "Melder-Modul 3, 40 gibt es an der CS3 nicht");
  EXPECT_EQ(opt(l[3], "model"),
            "Buchse: Melder 1.1 bis 2.16 („Länge S88Bus“ steht auf 2) · Link S88: Gerät·1000 + "
            "Bus·100 + Modul, z. B. 1101.5");
  EXPECT_EQ(opt(l[3], "hinweis"),
            "an der CS3 gibt es kein Melder-Modul 3, 40 — an der S88-Buchse der Zentrale heißen "
            "die Melder 1.1 bis 2.16 („Länge S88Bus“ steht in der CS3 auf 2), am Link S88 "
            "Gerät·1000 + Bus·100 + Modul, z. B. 1101.5 für Gerät 1, Kontakt 1005");

  // Three numbers are written out, and the rest shrink to an ellipsis.
  EXPECT_EQ(fremdNummern({3, 40, 41, 42, 43}), "3, 40, 41, …");
}

TEST(Cs3Melder, OldNumberAndUnsureSocket) {
  const std::vector<driver::BusModule> alt = inventarListe(planeMelder({7001}, gelesenMit(2)));
  ASSERT_FALSE(alt.empty());
  // Binding the old number adds a third entry behind the two socket modules. It needs a first
  // module to refer to, so with length 0 the same number is foreign.
  EXPECT_EQ(alt[2].Name, "Modul 1 · alte Nummer 7001");
  const melderPlan ohneLaenge = planeMelder({7001}, gelesenMit(0));
  EXPECT_EQ(ohneLaenge.fremd, (std::vector<int>{7001}));
  EXPECT_FALSE(ohneLaenge.z.alt);

  inventur unsicher{.b = {.stand = 2, .grund = "grund"}};
  // An unsure socket is an error as soon as one of its modules is bound, since reporting it as
  // free would be a guess.
  const std::optional<base::Error> e = planeMelder({5}, unsicher).unsicher();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            "die S88-Buchse der CS3 ist nicht sicher gelesen: grund — an die Buchse gebunden sind "
            "die Melder 5.1–5.16; ohne sicheres Bild bleiben sie unbekannt statt frei");
  unsicher.fehler = "keine Inventur";
  // When the inventory itself failed, that failure takes precedence and this check stays quiet.
  EXPECT_FALSE(planeMelder({5}, unsicher).unsicher());
}

TEST(Cs3Melder, AllOccupiedSocketGivesItsPlaceholder) {
  // One bit stands for one channel, so two masks of 0xFFFF are 2·16 = 32 occupied contacts. A
  // socket reading fully occupied gets a hint at address 998 that it may be empty.
  const melderPlan p = planeMelder({}, gelesenMit(2)).mitErstbild({{1, 0xFFFF}, {2, 0xFFFF}});
  const std::vector<driver::BusModule> l = inventarListe(p);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].Address, 998);
  EXPECT_EQ(l[2].Name, "Alle 32 Kontakte belegt");
  EXPECT_EQ(opt(l[2], "model"), "leer? „Länge S88Bus“ auf 0");
  // A free channel or a bound socket module says nothing.
  EXPECT_EQ(planeMelder({}, gelesenMit(2)).mitErstbild({{1, 0xFFFF}, {2, 0xFFFE}}).vollBelegt, 0);
  EXPECT_EQ(planeMelder({1}, gelesenMit(2)).mitErstbild({{1, 0xFFFF}, {2, 0xFFFF}}).vollBelegt, 0);
}

TEST(Cs3Melder, RefusedModulesMoveToForeign) {
  melderPlan p = planeMelder({7001, 1101}, gelesenMit(1));
  ASSERT_TRUE(p.z.alt);
  // The two refused modules leave the reading list and appear among the foreign ones in ascending
  // order. Losing 7001 also switches off the old number, so frames of module 1 no longer carry it.
  p = p.ohne({7001, 1101});
  EXPECT_EQ(p.lesen, (std::vector<int>{1}));
  EXPECT_EQ(p.fremd, (std::vector<int>{1101, 7001}));
  EXPECT_FALSE(p.z.alt);
}

TEST(Cs3Melder, EventsAndSameModules) {
  const MelderStaende alt{{3, 0x0001}}, neu{{3, 0x0003}};
  // From 0x0001 to 0x0003 just the second bit changes, which gives one event for channel 2.
  const std::vector<driver::FeedbackEvent> e = melderEreignisse("c", &alt, neu, {3}, {});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ModuleID, "3");
  EXPECT_EQ(e[0].Channel, 2);
  EXPECT_TRUE(e[0].Occupied);
  // Without an earlier picture every channel is reported: 2 modules · 16 = 32. Module 4 is
  // included though neu holds no state for it.
  EXPECT_EQ(melderEreignisse("c", nullptr, neu, {3, 4}, {}).size(), 32u);

  const auto modul = [](int a, int kanaele) {
    return driver::BusModule{.Address = a, .Channels = kanaele};
  };
  // Order and entries without channels don't count, so a change in the hints alone isn't taken for
  // other modules.
  EXPECT_TRUE(
      gleichGelesen({modul(1, 16), modul(2, 16), modul(999, 0)}, {modul(2, 16), modul(1, 16)}));
  EXPECT_FALSE(gleichGelesen({modul(1, 16)}, {modul(1, 16), modul(2, 16)}));
}

// Builds a description as 16 fixed bytes followed by four zero-terminated strings: name, start,
// end and unit. The two raw limits are stored high byte first, at offsets 6 and 14.
Bytes beschreibung(uint8_t kanal, int null, int rohEnde, const std::string& start,
                   const std::string& ende) {
  Bytes d(16, 0);
  d[0] = kanal;
  d[6] = static_cast<uint8_t>(null >> 8);
  d[7] = static_cast<uint8_t>(null);
  d[14] = static_cast<uint8_t>(rohEnde >> 8);
  d[15] = static_cast<uint8_t>(rohEnde);
  for (const std::string& s : {std::string("GLEIS"), start, ende, std::string("V")}) {
    d.insert(d.end(), s.begin(), s.end());
    d.push_back(0);
  }
  return d;
}

TEST(Cs3Melder, ChannelDescriptionConverts) {
  auto [k, ok] = ParseKanalBeschreibung(beschreibung(3, 0, 4000, "0", " 10 "));
  ASSERT_TRUE(ok);
  // The raw range 0 to 4000 maps linearly onto 0 to 10, so 2000 gives 2000 / 4000 · 10 = 5. The
  // blanks around "10" are ignored.
  EXPECT_DOUBLE_EQ(k.Wert(2000), 5.0);
  EXPECT_EQ(k.Einheit, "V");
  // An empty value range, an empty raw range that would divide by zero, a start that isn't a
  // number and missing strings are all rejected, and the channel returned then converts to 0.
  for (const Bytes& d :
       {beschreibung(3, 0, 4000, "10", "10"), beschreibung(3, 4000, 4000, "0", "1"),
        beschreibung(3, 0, 4000, "x", "1"), Bytes(16, 0)}) {
    auto [u, gut] = ParseKanalBeschreibung(d);
    EXPECT_FALSE(gut);
    EXPECT_EQ(u.Wert(2000), 0);
  }
}

// A data packet carries its running number in the hash field and is padded to 8 bytes.
Frame paket(uint16_t nr, Bytes d) {
  d.resize(8);
  return Frame{.Cmd = kCmdKonfig, .Response = true, .Hash = nr, .Data = d};
}
// The closing frame names the UID, high byte first, then the index and the number of packets
// announced.
Frame ende(uint32_t uid, uint8_t index, uint8_t anzahl) {
  return Frame{.Cmd = kCmdKonfig,
               .Response = true,
               .Data = {uint8_t(uid >> 24), uint8_t(uid >> 16), uint8_t(uid >> 8), uint8_t(uid),
                        index, anzahl}};
}

TEST(Cs3Melder, ConfigCollectorNeedsExactlyTheAnnouncedPackets) {
  konfigSammler s;
  // The end is remembered until its packets are there, so the second packet completes the answer.
  // Two packets of 8 bytes give 16, and byte 8 is the first of packet 2.
  EXPECT_FALSE(s.nimm(ende(5, 2, 2), 5));
  EXPECT_FALSE(s.nimm(paket(1, {1}), 5));
  std::optional<KonfigAntwort> a = s.nimm(paket(2, {2}), 5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 2);
  EXPECT_EQ(a->daten.size(), 16u);
  EXPECT_EQ(a->daten[8], 2);

  // The collector starts empty again after an answer. Packets don't name their sender; the UID
  // stands in the end frame, which is why a foreign end must not close this collection.
  EXPECT_FALSE(s.nimm(paket(1, {1}), 5));
  EXPECT_FALSE(s.nimm(paket(2, {2}), 5));
  EXPECT_FALSE(s.nimm(paket(3, {3}), 5));
  EXPECT_FALSE(s.nimm(ende(6, 2, 2), 5));  // another UID's end
  EXPECT_FALSE(s.nimm(ende(5, 2, 2), 5));  // three packets for two
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3
