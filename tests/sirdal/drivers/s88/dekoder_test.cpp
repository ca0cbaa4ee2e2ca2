// The pure parts of the S88 driver: transport choice, decoding and channel state, the module
// list and identity, the configuration and threshold forms, and the RailCom CV watch.
#include <gtest/gtest.h>

#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns a result into one comparable text, so a single comparison checks both that a call failed
// and with which message. A success yields "<ok>", which matches none of the expected errors.
std::string fehler(const auto& r) { return r ? std::string("<ok>") : r.error().message(); }

// The first number in the firmware text decides: major 5 means UDP, major 6 does not, even where
// the setting asks for "udp". Only a text without a digit lets the setting count, which is trimmed
// and read without regard to case; with both empty the answer is not UDP.
TEST(S88Transport, FirmwareMajorDecidesAndTheSettingOnlyWithoutADigit) {
  struct Fall {
    std::string fw, transport;
    bool udp;
  };
  for (const Fall& f : std::vector<Fall>{{"v6.0.1", "", false},
                                         {"V5.12", "", true},
                                         {"6", "udp", false},
                                         {"", " UDP ", true},
                                         {"beta", "tcp", false},
                                         {"", "", false}}) {
    EXPECT_EQ(nurUDP({.Firmware = f.fw, .Transport = f.transport}), f.udp)
        << f.fw << "/" << f.transport;
  }
  // Zero and negative ports both stand for the default port.
  EXPECT_EQ(portVon({.Port = 0}), 11092);
  EXPECT_EQ(portVon({.Port = -3}), 11092);
  EXPECT_EQ(portVon({.Port = 4000}), 4000);
}

// The watch compares the counter of each event with the one before it. The first call has nothing
// to compare with, 8 follows 7, and 10 after 8 is a gap.
TEST(S88Transport, TheGapWatchReportsOnceASecondAndOnlyOverUDP) {
  zaehlerWacht w{.enabled = true};
  const base::Time t0 = base::Time::fromUnixMilli(1'000'000);
  EXPECT_FALSE(w.luecke(0x22, 7, t0));
  EXPECT_FALSE(w.luecke(0x22, 8, t0));
  EXPECT_TRUE(w.luecke(0x22, 10, t0));
  // Also a gap, but only half a second after the last report, so it is held back.
  EXPECT_FALSE(w.luecke(0x22, 20, t0.add(std::chrono::milliseconds(500))));
  EXPECT_FALSE(w.luecke(0x21, 40, t0.add(std::chrono::seconds(2))));  // no event
  EXPECT_TRUE(w.luecke(0x22, 40, t0.add(std::chrono::seconds(2))));
  // The counter is one byte, so 0 follows 255 without a gap. The call comes three seconds after
  // the last report, so the limit of one a second cannot be what keeps it quiet.
  w.last = 255;
  EXPECT_FALSE(w.luecke(0x22, 0, t0.add(std::chrono::seconds(5))));
  // A default watch is not enabled and reports nothing, even for the jump from 1 to 9.
  zaehlerWacht aus;
  EXPECT_FALSE(aus.luecke(0x22, 1, t0));
  EXPECT_FALSE(aus.luecke(0x22, 9, t0));
}

using Typen = std::map<int64_t, int64_t>;
// A feedback state with a preset table from module address to type byte. The type decides how many
// channels a module has and how its values are read.
struct Quelle {
  feedbackState st{"s"};
  explicit Quelle(Typen typen) { st.typen = std::move(typen); }
};

TEST(S88Dekoder, SnapshotsEventsAndShortsFollowTheModuleType) {
  Quelle q(Typen{{5, 0x32}});
  // The record is a count, the module address, then the high and the low byte of the channel bits.
  // Channel 1 is the lowest bit of the last byte, channel 16 the highest bit of the one before:
  // 0x80, 0x01 occupies just these two.
  Paare p = q.st.applyMelderSnapshot(Bytes{1, 5, 0x80, 0x01});
  ASSERT_EQ(p.size(), 16u);
  for (int64_t k = 1; k <= 16; ++k)
    EXPECT_EQ(q.st.eventFor(5, k, {}).Occupied, k == 1 || k == 16) << k;
  // With type 0x31 the same bytes yield only channels 1 to 8.
  Quelle acht(Typen{{5, 0x31}});
  EXPECT_EQ(acht.st.applyMelderSnapshot(Bytes{1, 5, 0x80, 0x01}).size(), 8u);
  // Two records are announced but the second breaks off; the complete first one still counts with
  // its 16 channels.
  EXPECT_TRUE(q.st.applyMelderSnapshot(Bytes{2, 5, 0, 0, 6}).size() == 16u);  // cut record
  EXPECT_TRUE(q.st.applyMelderSnapshot({}).empty());

  Quelle k(Typen{{7, 0x34}});
  // On type 0x34 an event on channel 10 is a short on channel 10 - 8 = 2, not an occupancy.
  EXPECT_EQ(k.st.applyMelderEvent(Bytes{1, 7, 10, 1}, 1000), (Paare{{7, 2}}));
  EXPECT_TRUE(k.st.eventFor(7, 2, {}).Short);
  EXPECT_EQ(k.st.eventFor(7, 2, {}).Shorts, 1);
  // A repeated report still returns the channel but does not count a second short.
  EXPECT_EQ(k.st.applyMelderEvent(Bytes{1, 7, 10, 1}, 1001), (Paare{{7, 2}}));
  EXPECT_EQ(k.st.eventFor(7, 2, {}).Shorts, 1);
  // Channels 0 and 17 lie outside the valid range and are skipped.
  EXPECT_TRUE(k.st.applyMelderEvent(Bytes{2, 7, 0, 1, 7, 17, 1}, 1002).empty());
}

// A ghost is an occupancy that lasts longer than 0 and less than 180 ms: 179 counts, 180 does not,
// and neither does a release with the same time stamp. The trigger is counted in all four cases.
TEST(S88Dekoder, AnOccupancyShorterThan180msIsAGhost) {
  for (const auto& [dauer, geister] :
       std::vector<std::pair<int64_t, int64_t>>{{150, 1}, {180, 0}, {0, 0}, {179, 1}}) {
    Quelle q(Typen{{3, 0x32}});
    q.st.applyMelderEvent(Bytes{1, 3, 4, 1}, 10'000);
    q.st.applyMelderEvent(Bytes{1, 3, 4, 0}, 10'000 + dauer);
    const driver::FeedbackEvent e = q.st.eventFor(3, 4, {});
    EXPECT_EQ(e.Ghosts, geister) << dauer;
    EXPECT_EQ(e.Triggered, 1);
    EXPECT_FALSE(e.Occupied);
  }
}

TEST(S88Dekoder, RawValuesAndCurrents) {
  Quelle q(Typen{{9, 0x31}, {8, 0x32}, {4, 0x34}});
  // A raw record is module, code and value, and channel 0 in the result means the module as a
  // whole. The same value 20 is 5520 mV on type 0x31 and 400 mV on type 0x32.
  EXPECT_EQ(q.st.applyRawEvent(Bytes{2, 9, 0x11, 20, 8, 0x11, 20}, 1), (Paare{{9, 0}, {8, 0}}));
  EXPECT_EQ(q.st.eventFor(9, 0, {}).BusMv, 5520);
  EXPECT_EQ(q.st.eventFor(8, 0, {}).BusMv, 400);
  // The low four bits of such a code are the channel counted from zero, so 0x2A would be channel
  // 11 of a module that has eight.
  EXPECT_TRUE(q.st.applyRawEvent(Bytes{1, 9, 0x2A, 90}, 1).empty());
  EXPECT_TRUE(q.st.applyRawEvent(Bytes{1, 77, 0x20, 90}, 1).empty());  // no such module
  // Code 0x10 carries status flags of the module, so they are read back from channel 0.
  q.st.applyRawEvent(Bytes{1, 9, 0x10, 0x31}, 1);
  const driver::FeedbackEvent m = q.st.eventFor(9, 0, {});
  EXPECT_TRUE(m.ProgMode && m.DccPower && m.RailComFound);
  // Code 0x35 is the quality of channel 6, and the value 150 is held at 100.
  EXPECT_EQ(q.st.applyRawEvent(Bytes{1, 8, 0x35, 150}, 1), (Paare{{8, 6}}));
  EXPECT_EQ(q.st.eventFor(8, 6, {}).TrackQuality, 100);

  // The columns are raw value, module type, hardware version and the expected current. The scale
  // depends on the type: raw 150 is 1000 mA on type 0x32 but 3333 mA on 0x34. On 0x32 raw 10 still
  // counts as no current, and 11 is the first value above it.
  for (const auto& [raw, typ, hw, ma] :
       std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>>{{11, 0x32, 0, 1},
                                                                   {150, 0x32, 0, 1000},
                                                                   {255, 0x32, 0, 3000},
                                                                   {150, 0x34, 0, 3333},
                                                                   {10, 0x32, 0, 0},
                                                                   {30, 0, 0, 50},
                                                                   {200, 0, 0, 2000},
                                                                   {40, 0x31, 2, 23},
                                                                   {120, 0x31, 2, 750},
                                                                   {200, 0x31, 2, 2103}})
    EXPECT_EQ(currentToMA(raw, typ, hw), ma) << raw << " " << typ;
  // A current answer for four channels of module 4 with one byte missing.
  EXPECT_EQ(q.st.applyCurrents(4, Bytes{4, 150, 11, 0}, 1), (Paare{{4, 1}, {4, 2}, {4, 3}}));
  // The three channels that did arrive are stored, both converted and raw.
  EXPECT_EQ(q.st.eventFor(4, 1, {}).CurrentMA, 3333);
  EXPECT_EQ(q.st.eventFor(4, 1, {}).CurrentRaw, 150);
}

TEST(S88Dekoder, RailComAddressesComeAndDecay) {
  Quelle q(Typen{{6, 0x31}});
  // A record is module, channel, two address bytes and 1 for arriving or 0 for leaving. Channel
  // byte 0 means channel 1, while 8 and 9 are taken as they stand. The top bit of the address is
  // the direction, so 0x80, 3 is address 3 with direction 1.
  EXPECT_EQ(q.st.applyLokEvent(Bytes{3, 6, 0, 0x80, 3, 1, 6, 8, 0, 5, 1, 6, 9, 0, 7, 1}, 1000),
            (Paare{{6, 1}, {6, 8}, {6, 9}}));
  const driver::FeedbackEvent e = q.st.eventFor(6, 1, {});
  EXPECT_EQ(e.RailCom, (json::List<int64_t>{3}));
  EXPECT_EQ(e.RailComDirs, (json::List<int64_t>{1}));
  q.st.applyLokEvent(Bytes{1, 6, 3, 0, 5, 0}, 1000);  // leaves a channel that never had it

  // A snapshot equal to the known list gives nothing but refreshes the channel; a channel
  // missing from it keeps its addresses 1.5 s after they last came.
  EXPECT_TRUE(q.st.applyAddressSnapshot(6, Bytes{1, 0, 0x80, 3}, 2000).empty());
  // Channel 8 was last heard at 1000 and goes. Channel 1 was refreshed at 2000, exactly 1500 ms
  // ago, and stays; one millisecond later it goes too.
  EXPECT_EQ(q.st.applyAddressSnapshot(6, Bytes{0}, 3500), (Paare{{6, 8}}));
  EXPECT_EQ(q.st.applyAddressSnapshot(6, Bytes{0}, 3501), (Paare{{6, 1}}));
  EXPECT_TRUE(q.st.eventFor(6, 1, {}).RailCom.empty());
  // A snapshot for a module without a known type changes nothing.
  EXPECT_TRUE(q.st.applyAddressSnapshot(99, Bytes{1, 0, 0, 3}, 1).empty());

  // A free channel keeps its addresses 2 s, then they and the quality go.
  Quelle f(Typen{{6, 0x31}});
  // The two seconds run from the release at 5000, not from the address at 1000: at 7000 the
  // channel is still intact, at 7001 it is cleared.
  f.st.applyMelderEvent(Bytes{1, 6, 2, 1}, 1000);
  f.st.applyLokEvent(Bytes{1, 6, 1, 0, 4, 1}, 1000);
  f.st.applyRawEvent(Bytes{1, 6, 0x31, 80}, 1000);
  f.st.applyMelderEvent(Bytes{1, 6, 2, 0}, 5000);
  EXPECT_TRUE(f.st.decayStale(7000).empty());
  EXPECT_EQ(f.st.decayStale(7001), (Paare{{6, 2}}));
  EXPECT_EQ(f.st.eventFor(6, 2, {}).TrackQuality, 0);
  // Quality without addresses goes after 1.5 s.
  f.st.applyRawEvent(Bytes{1, 6, 0x33, 50}, 8000);
  EXPECT_TRUE(f.st.decayStale(9500).empty());
  EXPECT_EQ(f.st.decayStale(9501), (Paare{{6, 4}}));
}

// Module 2 comes first although it was reported second. Its type gives 8 channels and type 0 gives
// 16, which makes 24 events, and module 9 starts at index 8.
TEST(S88Dekoder, AllEventsAreSortedByModuleAndChannel) {
  Quelle q(Typen{{9, 0}, {2, 0x31}});
  q.st.applyMelderSnapshot(Bytes{2, 9, 0, 1, 2, 0, 2});
  const std::vector<driver::FeedbackEvent> alle = q.st.allEvents({});
  ASSERT_EQ(alle.size(), 24u);
  EXPECT_EQ(alle.front().ModuleID, "2");
  EXPECT_TRUE(alle[1].Occupied);
  EXPECT_EQ(alle[8].ModuleID, "9");
  EXPECT_EQ(alle[8].Channel, 1);
  // An unknown type still gets a readable name with its number in hex.
  EXPECT_EQ(moduleModel(0x77), "Unbekannter Modultyp 0x77");
}

// Returns an option of a module as text, so that strings and numbers compare alike. Numbers lose
// their fraction, a missing option is "<keine>" and other kinds are "?".
std::string option(const driver::BusModule& m, const std::string& k) {
  auto it = m.Options.find(k);
  if (it == m.Options.end()) return "<keine>";
  if (it->second.isString()) return it->second.asString();
  if (it->second.isNumber()) return std::to_string(static_cast<int64_t>(it->second.asNumber()));
  return "?";
}

TEST(S88Bus, TheModuleListNamesIdentityAndBuses) {
  // After the count come two bytes a module. With the top bit set, the first byte is the address
  // of a module that names its type: 0x85, 0x31 is address 5. Otherwise the place of the address
  // gives the size: in the second byte it means 8 channels, in the first 16. A pair of zeros is an
  // empty slot and is skipped.
  std::vector<driver::BusModule> m = parseModules(Bytes{3, 0x85, 0x31, 0, 0, 0, 9});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Address, 5);
  EXPECT_EQ(m[0].Kind, "kanto-8");
  EXPECT_EQ(m[0].Channels, 8);
  EXPECT_EQ(m[1].Address, 9);
  EXPECT_EQ(m[1].Kind, "s88-generic");
  EXPECT_EQ(m[1].Channels, 8);
  m = parseModules(Bytes{2, 0, 0, 12, 0});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Address, 12);
  EXPECT_EQ(m[0].Channels, 16);
  EXPECT_EQ(m[0].Name, "Generic16");
  EXPECT_TRUE(parseModules(Bytes{0}).empty());

  m = parseModules(Bytes{4, 0x81, 0x31, 0x82, 0x32, 0, 0, 0, 0});
  m.push_back(smartModule(3, 0x34));
  m.push_back(genericModule(4, 8));
  // With a first bus of 2, the first two modules stay on bus 1 and the two added ones move to bus
  // 2.
  busseSetzen(m, 2);
  EXPECT_EQ(m[2].Bus, 2);
  EXPECT_EQ(m[3].Bus, 2);
  EXPECT_EQ(m[1].Bus, 1);

  // The first byte is the length. Zeros and blanks at the ends are dropped, and a length beyond
  // the data, 9 with two bytes there, takes what has come.
  EXPECT_EQ(cleanModuleName(Bytes{5, 'A', 'b', ' ', 0, 0}), "Ab");
  EXPECT_EQ(cleanModuleName(Bytes{9, ' ', 'N'}), "N");
  // Each name has its own length byte, 0 for an empty one. Channels the answer does not reach get
  // empty names, but if no channel has a name the list itself is empty.
  EXPECT_EQ(parseChannelNames(Bytes{0, 3, 'G', 'l', '1'}, 8),
            (std::vector<std::string>{"", "Gl1", "", "", "", "", "", ""}));
  EXPECT_TRUE(parseChannelNames(Bytes{0, 0, 0}, 8).empty());
}

TEST(S88Bus, ModuleIdentity) {
  // One identity answer with the options it must lead to; an expected "<keine>" demands that the
  // option is not set.
  struct Fall {
    int64_t typ;
    Bytes p;
    std::map<std::string, std::string> soll;
  };
  // A second byte with 0x40 added to the type, 0x71 for 0x31, gives hardware version 2 and the
  // suffix in the model name. Three version bytes count as firmware only with 0x36 behind them, as
  // the fourth case shows; the second case is read as a bootloader with a two-part version.
  const std::vector<Fall> faelle{
      {0x31,
       {10, 0x71, 1, 2, 3, 0x36, 0x37, 4, 5, 6, 0x37},
       {{"firmware", "v01.02.03"},
        {"busCpu", "v01.02.03"},
        {"trackCpu", "v04.05.06"},
        {"hwVersion", "2"},
        {"model", "Dravo-Kanto-8 V2"}}},
      {0x31, {6, 0x31, 1, 5, 0, 0, 0}, {{"firmware", "Bootloader"}, {"bootVersion", "01.05"}}},
      {0x32,
       {3, 0x72, 2, 0, 0},
       {{"hwVersion", "2"}, {"model", "Dravo-Rilva-16+ V2"}, {"firmware", "<keine>"}}},
      {0x31, {4, 0x31, 1, 2, 3, 0, 0}, {{"firmware", "<keine>"}, {"model", "Dravo-Kanto-8"}}},
      {0x31,
       {5, 0x31, 1, 2, 3, 0x36, 0},
       {{"firmware", "v01.02.03"}, {"infoRaw", "05 31 01 02 03 36 00"}, {"hwVersion", "<keine>"}}},
  };
  for (const Fall& f : faelle) {
    driver::BusModule m = smartModule(5, f.typ);
    applyModuleIdentity(m, f.typ, f.p);
    for (const auto& [k, v] : f.soll) EXPECT_EQ(option(m, k), v) << k << " of " << f.p.size();
  }
}

TEST(S88Bus, EnrichmentAsksPlainModulesOnlyForTheirName) {
  std::vector<driver::BusModule> m{smartModule(5, 0x32), genericModule(9, 16)};
  std::vector<std::pair<uint8_t, Bytes>> gefragt;
  // Records the requests and answers only the name query. The other two fail, which must neither
  // stop the run nor cost the module its name.
  enrichVia(
      [&](uint8_t cmd, const Bytes& p) -> base::Result<Bytes> {
        gefragt.emplace_back(cmd, p);
        if (cmd == 0xA3) return Bytes{4, 'N', 'o', 'r', 'd'};
        return base::fail("stumm");
      },
      m);
  EXPECT_EQ(gefragt, (std::vector<std::pair<uint8_t, Bytes>>{
                         {0xA3, {5}}, {0xAB, {5, 0}}, {0xA5, {5}}, {0xA3, {9}}}));
  EXPECT_EQ(m[0].Name, "Nord");
  EXPECT_EQ(m[1].Name, "Nord");
}

TEST(S88Einstellung, ConfigurationForms) {
  // Eight bytes are the shortest valid answer. Delays come in steps of 10 ms, so the final 6 is 60
  // ms. A baud rate takes two bytes, and this answer has none, so 9700 is filled in.
  base::Result<deviceConfig> c = parseDeviceConfig(Bytes{1, 2, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(c) << fehler(c);
  EXPECT_EQ(c->SplitBusses, 1);
  EXPECT_EQ(c->UseAddresses, 1);
  EXPECT_EQ(c->RainMode, 0);
  EXPECT_EQ(c->Baudrate, 9700);
  EXPECT_EQ(c->RailComEnable, 1);
  EXPECT_EQ(c->Bus2OffDelay, 60);
  EXPECT_EQ(fehler(parseDeviceConfig(Bytes(7, 0))), "Config-Antwort zu kurz (7 Bytes)");

  struct Fall {
    deviceConfig c;
    std::string fehler;
  };
  // Each case breaks one limit and leaves the other fields at their defaults, so the message must
  // come from that field.
  for (const Fall& f : std::vector<Fall>{
           {{.Bus1Length = 49}, "Bus-Länge ungültig (0–48)"},
           {{.Bus2Speed = 3}, "Bus-Geschwindigkeit ungültig (0–2)"},
           {{.Bus2OffDelay = 2501}, "Verzögerung ungültig (0–2500 ms)"},
           {{.RainMode = 16}, "Regenmodus ungültig (0–15)"},
           {{.Baudrate = 12000}, "Baudrate ungültig (9500–11000)"},
       })
    EXPECT_EQ(fehler(encodeDeviceConfig(f.c)), f.fehler);
  base::Result<Bytes> p = encodeDeviceConfig({.Bus1Length = 3,
                                              .Bus1Speed = 2,
                                              .Bus1OnDelay = 25,
                                              .RailComQoS = true,
                                              .SplitBusses = 1,
                                              .RailComEnable = 1});
  ASSERT_TRUE(p);
  // The delay of 25 ms is sent as 2, the remainder being dropped. The caller named no baud rate,
  // so the default goes out: 0x25, 0xE4 = 9700.
  EXPECT_EQ(*p, (Bytes{3, 0, 2, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0x25, 0xE4, 1, 0}));
}

TEST(S88Einstellung, AddressesThresholdsAndNames) {
  // Addresses run from 1 to 127, and the whole text must be a number: "5x" is refused rather than
  // read as 5.
  for (const std::string t : {"0", "128", "abc", "", "5x", "-1"})
    EXPECT_EQ(fehler(parseAddr(t)), "ungültige Moduladresse \"" + t + "\"");
  EXPECT_EQ(*parseAddr("127"), 127);
  Bytes kurz(21, 1);
  // The length byte claims 30, but the error counts the 20 bytes that really follow it.
  kurz[0] = 30;
  EXPECT_EQ(fehler(parseThresholds(kurz)), "Schwellen-Antwort zu kurz (20 Bytes, brauche 24)");
  EXPECT_EQ(fehler(parseThresholds({})), "leere Schwellen-Antwort");
  // The braces make a vector with the single element 24, the length byte; the data is appended
  // after it.
  Bytes voll{24};
  for (uint8_t i = 0; i < 24; ++i) voll.push_back(i);
  base::Result<std::array<driver::ChannelThresholds, 8>> t = parseThresholds(voll);
  ASSERT_TRUE(t);
  // The answer is ordered by kind, not by channel: eight detection values, eight for shorts, eight
  // for RailCom. Channel 7 therefore finds its values at 7, 8 + 7 = 15 and 16 + 7 = 23.
  EXPECT_EQ((*t)[7].Detection, 7);
  EXPECT_EQ((*t)[7].Short, 15);
  EXPECT_EQ((*t)[7].RailCom, 23);
  EXPECT_EQ(fehler(normalizeThresholdChannels({8})), "ungültiger Kanal-Index 8 (0–7)");
  // No channels given means all eight.
  EXPECT_EQ(normalizeThresholdChannels({})->size(), 8u);
  EXPECT_EQ(fehler(namensBytes(std::string(17, 'x'), 16)), "Name zu lang (max. 16 Zeichen)");
  std::string umlaute;
  // The limit counts characters, the length byte in front counts bytes: 16 umlauts pass and take
  // 32 bytes in UTF-8.
  for (int i = 0; i < 16; ++i) umlaute += "ä";
  base::Result<Bytes> n = namensBytes(umlaute, 16);
  ASSERT_TRUE(n) << fehler(n);
  EXPECT_EQ((*n)[0], 32);
}

// Watchers subscribe to one CV number and get its values through a channel that holds a single
// value. An answer carries the CV number in its fourth and fifth byte and the value in the sixth:
// 0x00, 0x1D is CV 29.
TEST(S88Einstellung, TheCVWatchHandsEachValueToEveryFreeWatcher) {
  cvHub hub;
  driver::Abo<int64_t> a = hub.watch(29), b = hub.watch(29), c = hub.watch(30);
  hub.railComAntwort(Bytes{0x11, 0, 0, 0x00, 0x1D, 42});
  EXPECT_EQ(a.c.tryRecv(), std::optional<int64_t>(42));
  EXPECT_EQ(c.c.tryRecv(), std::nullopt);
  hub.railComAntwort(Bytes{0x11, 0, 0, 0x80, 0x1D, 43});  // bit 7 of the high byte is no CV bit
  // Watcher a had emptied its channel and gets the new value. Watcher b had not, so it keeps the
  // older one and the delivery goes on without waiting for it.
  EXPECT_EQ(a.c.tryRecv(), std::optional<int64_t>(43));
  EXPECT_EQ(b.c.tryRecv(), std::optional<int64_t>(42));  // the second value did not fit
  // A different first byte and an answer without its value byte are both ignored.
  hub.railComAntwort(Bytes{0x12, 0, 0, 0, 0x1D, 1});
  hub.railComAntwort(Bytes{0x11, 0, 0, 0, 0x1D});
  EXPECT_EQ(a.c.tryRecv(), std::nullopt);
  // Cancelling twice is allowed, and the other watcher of the same CV goes on receiving.
  a.cancel();
  a.cancel();
  hub.deliver(29, 7);
  EXPECT_EQ(a.c.tryRecv(), std::nullopt);
  EXPECT_EQ(b.c.tryRecv(), std::optional<int64_t>(7));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::s88
