// The booster and track-power model without a server: the rules of a new reading, the channel
// predictions and the power queries, with the time handed in.
#include "server/bus/modell.h"

#include <gtest/gtest.h>

#include "server/bus/zustand_bau.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server::bus {
namespace {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

// The tests hand this fixed instant in as the present or shift it by seconds, so an age limit is
// hit to the nanosecond without a running clock.
const base::Time t0 = base::Time::fromUnix(1'800'000'000);

using testing::booster;
using testing::zustand;

TEST(BoosterModell, ChannelsSortedAndMainTrackRule) {
  // Only output B of the programming module on: power is on, the main track is not fed.
  db::State prog = zustand({db::Module{.Address = 1, .Type = 5}, booster(62, 10, 0, 1)});
  EXPECT_TRUE(irgendEin(boosterChannelsOf(prog)));
  EXPECT_FALSE(hauptgleisEin(prog));

  // The modules stand in the order 9, 2, 5, so k[0] and k[2] show that the channel list is sorted
  // by address. Output B is on at 2 and at 5.
  db::State st = zustand({booster(9, 3, 0, 0), booster(2, 6, 0, 1), booster(5, 3, 0, 1)});
  const std::vector<BoosterKanal> k = boosterChannelsOf(st);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0].Addr, 2);
  EXPECT_EQ(k[2].Addr, 9);
  EXPECT_TRUE(hauptgleisEin(st));  // B of type 3 feeds the main track

  // The previous list takes the types of the new state; a vanished address counts as type 0.
  EXPECT_FALSE(hauptgleisWarEin({{2, 0, 1}}, st));
  // Address 7 is not in st, so its B counts as main track, while the B of address 2, of type 6,
  // does not.
  EXPECT_TRUE(hauptgleisWarEin({{7, 0, 1}}, st));
  // Output A of the same type 6 booster does feed the main track.
  EXPECT_TRUE(hauptgleisWarEin({{2, 1, 0}}, st));
}

TEST(BoosterModell, ChangeLinesAndNewShorts) {
  // An entry is address, output A, output B. 1 reads EIN and 2 KURZSCHLUSS; a code without a name,
  // such as the 7 below, is still reported with its number.
  const std::vector<BoosterKanal> vorher{{5, 1, 1}, {6, 2, 0}};
  // Booster 5 goes from 1/1 to 2/7 and gives two lines. Booster 6 is unchanged and gives none.
  // Booster 8 has no earlier entry, so the diff leaves it out although its A is in a short.
  const std::vector<BoosterKanal> neu{{5, 2, 7}, {6, 2, 0}, {8, 2, 0}};
  EXPECT_EQ(boosterChannelDiff(vorher, neu),
            (std::vector<std::string>{"Booster 5 Kanal A: EIN → KURZSCHLUSS",
                                      "Booster 5 Kanal B: EIN → unbekannt(7)"}));
  // A short that stays is not new; a module that appears in a short is.
  const std::vector<BoosterKanal> kurz = neuImKurzschluss(vorher, neu);
  // Only new shorts keep their 2: the 7 on B of booster 5 becomes 0, and booster 6 drops out.
  EXPECT_EQ(kurz, (std::vector<BoosterKanal>{{5, 2, 0}, {8, 2, 0}}));
  // The diff already has a line for booster 5. Only booster 8, which the diff skips, needs one
  // from here, so each new short is told once.
  EXPECT_EQ(kurzschlussOhneVorgaenger(vorher, kurz),
            std::vector<std::string>{"Booster 8 Kanal A: KURZSCHLUSS"});
  // At a first reading every short gets its own line.
  EXPECT_EQ(kurzschlussOhneVorgaenger({}, neuImKurzschluss({}, {{3, 0, 2}})),
            std::vector<std::string>{"Booster 3 Kanal B: KURZSCHLUSS"});
}

TEST(BoosterModell, FedModulesAndShortTexts) {
  // A key is "interface|module" and names the module that the output feeds. An empty Itf matches
  // the bus asked for, and Channel is compared without outer spaces or case, so the first two
  // entries count for output A.
  Speisungen feeds{
      {"fb|10", {.Itf = "ost", .Addr = 5, .Channel = " A "}},
      {"fb|2", {.Itf = "", .Addr = 5, .Channel = "a"}},
      {"zz|2", {.Itf = "ost", .Addr = 5, .Channel = "a"}},    // repeat of "2"
      {"fb|x", {.Itf = "ost", .Addr = 5, .Channel = "a"}},    // not a number: string order
      {"ohne", {.Itf = "ost", .Addr = 5, .Channel = "a"}},    // no "|"
      {"fb|3", {.Itf = "other", .Addr = 5, .Channel = "a"}},  // other bus
      {"fb|4", {.Itf = "ost", .Addr = 5, .Channel = "b"}},
      {"fb|5", {.Itf = "ost", .Addr = 5, .Channel = "a1"}},
  };
  // As strings "10" would come before "2"; the numeric order puts 2 first, and a module that is no
  // number follows the numbers.
  EXPECT_EQ(boosterFeedModules(feeds, "ost", 5, "a"),
            (std::vector<std::string>{"Modul 2", "Modul 10", "Modul x"}));
  // Each shorted output gets its own text. Nothing is fed from booster 7, so its text ends after
  // the channel, without brackets.
  EXPECT_EQ(
      kurzschlussTexte({{5, 2, 2}, {7, 0, 2}}, feeds, "ost"),
      (std::vector<std::string>{"Booster 5 Kanal A (versorgt Modul 2, Modul 10, Modul x)",
                                "Booster 5 Kanal B (versorgt Modul 4)", "Booster 7 Kanal B"}));
}

TEST(BoosterModell, ChannelNote) {
  // The flag in flagge counts only when bekannt is true: the fourth case has it on but unknown and
  // reads like the third, where it is known to be off.
  struct Fall {
    bool on, flagge, bekannt;
    std::vector<std::string> kurz;
    std::string text;
    int schwere;
  };
  const std::vector<std::string> aend{"Booster 3 Kanal A: EIN → AUS"};
  // A short is looked at first, then power that is off against a known flag that is on; both weigh
  // 3. What remains is plain switching, 2 with the power off and 1 with it on.
  const std::vector<Fall> faelle{
      {false,
       true,
       true,
       {"Booster 3 Kanal A"},
       "KURZSCHLUSS an Booster 3 Kanal A — Booster 3 Kanal A: EIN → AUS. Nur der abgeworfene "
       "Abschnitt ist stromlos, die übrigen Booster fahren weiter.",
       3},
      {false,
       true,
       true,
       {},
       "Fahrstrom AUS, obwohl der Sirdal NICHT abgeschaltet hat — Booster 3 Kanal A: EIN → AUS. "
       "Not-Aus am Gerät oder Booster-Abwurf.",
       3},
      {false, false, true, {}, "Booster geschaltet — Booster 3 Kanal A: EIN → AUS.", 2},
      {false, true, false, {}, "Booster geschaltet — Booster 3 Kanal A: EIN → AUS.", 2},
      {true, true, true, {}, "Booster geschaltet — Booster 3 Kanal A: EIN → AUS.", 1},
  };
  for (const Fall& f : faelle) {
    // The interface name goes into the log line only, which is the same in all five cases.
    const KanalNotiz n = kanalNotiz("ost", f.on, f.flagge, f.bekannt, aend, f.kurz);
    EXPECT_EQ(n.log, "Booster-Kanäle ost: Booster 3 Kanal A: EIN → AUS");
    EXPECT_EQ(n.text, f.text);
    EXPECT_EQ(n.schwere, f.schwere);
  }
}

// A time 4 s back still holds the result at false, and exactly 10 s is enough for true. Without a
// time it is true at once, unless the first argument is false.
TEST(BoosterModell, GenerationAfterAnnouncement) {
  EXPECT_FALSE(generationHoch(true, t0, t0.add(4s)));
  EXPECT_TRUE(generationHoch(true, t0, t0.add(10s)));
  EXPECT_TRUE(generationHoch(true, t0, t0.add(12s)));
  EXPECT_TRUE(generationHoch(true, std::nullopt, t0));
  EXPECT_FALSE(generationHoch(false, std::nullopt, t0));
}

TEST(BoosterModell, ChannelPredictions) {
  struct Fall {
    const char* name;
    std::optional<db::State> st;
    int64_t addr, a, b;
    // The first flag says whether any output will be on, the second whether the main track will be
    // fed.
    Vorhersage erwartet;
  };
  // The commanded values replace those of the addressed booster and the others keep theirs. In the
  // third case B is on at 62 and at 4, but with types 10 and 6 neither feeds the main track, hence
  // true and false.
  const std::vector<Fall> faelle{
      {"only booster off", zustand({booster(3, 3, 1, 0)}), 3, 0, 0, {false, false}},
      {"another booster on",
       zustand({booster(3, 3, 1, 0), booster(4, 3, 1, 0)}),
       3,
       0,
       0,
       {true, true}},
      {"programming track on",
       zustand({booster(62, 10, 0, 0), booster(4, 6, 0, 1)}),
       62,
       0,
       1,
       {true, false}},
      {"address not in state", zustand({booster(4, 3, 0, 0)}), 9, 0, 1, {true, true}},
      {"no stored state", std::nullopt, 6, 1, 0, {true, true}},
  };
  // Without a stored state nullptr goes in, and the prediction rests on the command alone.
  for (const Fall& f : faelle)
    EXPECT_EQ(nachKanalbefehl(f.st ? &*f.st : nullptr, f.addr, f.a, f.b), f.erwartet) << f.name;
}

TEST(BoosterModell, StatusEventAppliesWholeGroupsToACopy) {
  const db::State alt =
      zustand({booster(5, 3, 1, 1), booster(6, 6, 0, 0), db::Module{.Address = 7}});
  // Three bytes form a group of address, A and B: 5 gets 2/1 and 6 gets 1/0. The last 7 lacks its
  // two values and is dropped, although module 7 exists.
  const uint8_t ev[] = {5, 2, 1, 6, 1, 0, 7};
  const db::State neu = mitStatusEreignis(alt, ev, t0);
  EXPECT_EQ(boosterChannelsOf(neu), (std::vector<BoosterKanal>{{5, 2, 1}, {6, 1, 0}}));
  EXPECT_EQ(neu.Updated, t0);
  // The old state must keep its readings, because stored states are shared as pointers to const
  // and a reader may still hold this one.
  EXPECT_EQ(boosterChannelsOf(alt), (std::vector<BoosterKanal>{{5, 1, 1}, {6, 0, 0}}));
  // A module without a booster record does not gain one through an event.
  EXPECT_FALSE(neu.Modules[2].Booster);
}

TEST(BoosterModell, ChangeKeyLeavesOutMeasurements) {
  db::State a =
      zustand({booster(5, 3, 1, 0), db::Module{.Address = 8, .Kind = "tachrin", .Name = "Tor"}});
  db::State b = a;
  // Current and temperature vary from reading to reading; in the key they would make each poll
  // look like a change.
  b.Modules[0].Booster->CurrentA = 1.5;
  b.Modules[0].Booster->Temperature = 40;
  EXPECT_EQ(boosterKennung(a), boosterKennung(b));
  // A module without a booster record ends in -1/-1, which keeps it apart from a booster with both
  // outputs off, 0/0.
  EXPECT_EQ(boosterKennung(a), "|5///false/false//1/0|8/tachrin/Tor/false/false//-1/-1");
  b.Modules[1].Name = "Tor 2";
  EXPECT_NE(boosterKennung(a), boosterKennung(b));
}

TEST(BoosterModell, TrackPowerKnownOff) {
  struct Fall {
    const char* name;
    std::map<std::string, BoosterMessung> power;
    std::map<std::string, bool> flaggen;
    bool erwartet;
  };
  const BoosterMessung frischAus{.On = false, .At = t0};
  const BoosterMessung frischEin{.On = true, .At = t0};
  const BoosterMessung altAus{.On = false, .At = t0.add(-7s)};
  // Readings up to 6 s old decide alone, and one that is on is enough for false. Only when none is
  // that fresh do the flags decide, and they must all be off. With neither, the power is unknown,
  // which is not off.
  const std::vector<Fall> faelle{
      {"nothing known", {}, {}, false},
      {"fresh all off outweighs a flag on", {{"a", frischAus}}, {{"a", true}}, true},
      {"fresh on, stale off", {{"a", frischEin}, {"b", altAus}}, {{"a", false}}, false},
      {"all stale, flags off", {{"a", altAus}}, {{"a", false}, {"b", false}}, true},
      {"all stale, a flag on", {{"a", altAus}}, {{"a", false}, {"b", true}}, false},
      {"6 s old counts", {{"a", {.On = false, .At = t0.add(-6s)}}}, {{"a", true}}, true},
      {"6 s and 1 ns does not",
       {{"a", {.On = false, .At = t0.add(-6s - 1ns)}}},
       {{"a", true}},
       false},
  };
  for (const Fall& f : faelle) {
    BoosterModell m;
    m.power = f.power;
    EXPECT_EQ(m.trackPowerKnownOff(f.flaggen, t0), f.erwartet) << f.name;
  }
}

TEST(BoosterModell, BlockPowerShortAndChannelLookup) {
  BoosterModell m;
  // Booster 5 has a short on A and power on B.
  m.power["ost"] = {.On = true, .At = t0, .Channels = {{5, 2, 1}, {6, 1, 0}}};
  // At 7 s this reading is too old, so booster 7 counts as unknown although its outputs read 1.
  m.power["alt"] = {.On = true, .At = t0.add(-7s), .Channels = {{7, 1, 1}}};
  m.feedsSetzen({{"fb|10", {.Itf = "ost", .Addr = 5, .Channel = "a"}},
                 {"fb|11", {.Itf = "alt", .Addr = 7, .Channel = "a"}},
                 {"fb|12", {.Itf = "", .Addr = 6, .Channel = " A "}},
                 {"fb|13", {.Itf = "ost", .Addr = 5, .Channel = "b"}}});
  follower::BlockKarte karte;
  const auto block = [&](const std::string& id, std::vector<std::string> adressen) {
    follower::FollowerBlock b;
    for (const std::string& a : adressen) {
      follower::FollowerMelder fm;
      fm.Itf = "fb";
      fm.Addr = a;
      b.Melders.push_back(fm);
    }
    karte[id] = b;
  };
  // The part before the dot picks the feeding module: 10 leads to the short on 5 A, 11 to the
  // stale reading, 99 to no feed, and the last has no dot. Unknown detectors are passed over, so
  // the one known output decides.
  block("kurzUndUnbekannt", {"10.1", "11.2", "99.1", "kaputt"});
  // Module 13 hangs on 5 B, which is on, so the block still has power somewhere.
  block("kurzUndEin", {"10.1", "13.4"});
  block("nurUnbekannt", {"11.1"});
  block("leer", {});
  EXPECT_TRUE(m.blockPowerKnownOff(karte, "kurzUndUnbekannt", t0));
  EXPECT_FALSE(m.blockPowerKnownOff(karte, "kurzUndEin", t0));
  // With no known output at all the answer is false, as it is for an empty or a missing block.
  EXPECT_FALSE(m.blockPowerKnownOff(karte, "nurUnbekannt", t0));
  EXPECT_FALSE(m.blockPowerKnownOff(karte, "leer", t0));
  EXPECT_FALSE(m.blockPowerKnownOff(karte, "fehlt", t0));
  EXPECT_TRUE(m.kurzschlussAmWerk(t0));
  // After 7 s the reading with the short has itself become stale.
  EXPECT_FALSE(m.kurzschlussAmWerk(t0.add(7s)));

  EXPECT_EQ(m.boosterChannelStateFor("ost", 5, " A ", t0), 2);
  // The channel must match as a whole; "A1" is not taken for A.
  EXPECT_EQ(m.boosterChannelStateFor("ost", 5, "A1", t0), std::nullopt);
  EXPECT_EQ(m.boosterChannelStateFor("", 6, "a", t0), 1);             // any interface
  EXPECT_EQ(m.boosterChannelStateFor("", 7, "a", t0), std::nullopt);  // only stale
  EXPECT_EQ(m.boosterPowerFor("ost", t0), true);
  // A stale reading yields no value rather than its old On.
  EXPECT_EQ(m.boosterPowerFor("alt", t0), std::nullopt);
}

}  // namespace
}  // namespace talvor::server::bus
